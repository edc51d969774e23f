// The heroine's animation frame decoder: packs built by the test-side encoder decode
// exactly into VRAM with their masks applied, frames step and stop at the pack's end, and
// damaged packs (sizes and offsets beyond the decoder's buffers or the console's memory)
// are refused with the white area.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/gpu/gpu.h"
#include "game/site/anim_decoder.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/anim_pack.h"
#include "tests/game/game_test_util.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using animpack::Frame;

namespace {

constexpr u16 kGrey = 0x4210; // mid-grey, 16 of 31 in each channel
// All fifteen colour bits are set and bit 15 is clear. A refused frame is expected to leave the
// area in this value.
constexpr u16 kWhite = 0x7FFF;

// Reads a VRAM rectangle back through StoreImage. The pixels come row after row without padding,
// so the one at column c of row r is px[r * w + c].
std::vector<u16> vram(int x, int y, int w, int h)
{
    std::vector<u16> px(size_t(w) * h);
    RECT r = {s16(x), s16(y), s16(w), s16(h)};
    StoreImage(&r, px.data());
    return px;
}

// Gives a rectangle one known value, so that a later read tells pixels the decoder wrote from
// those it left alone.
void fill_vram(int x, int y, int w, int h, u16 v)
{
    std::vector<u16> px(size_t(w) * h, v);
    RECT r = {s16(x), s16(y), s16(w), s16(h)};
    LoadImage(&r, px.data());
}

// Sets up the decoder's tables in console memory and a marked picture area at (320, 0), where the
// tests then look for their frames.
class AnimDecoder : public testing::Test {
protected:
    void SetUp() override
    {
        // Kept as a member because the encoder needs it too: packs are coded with the same table
        // that the decoder finds in console memory.
        table_ = mdectest::run_level_table();
        std::memset(game_ptr<u8>(VAR_g_anim_vlc_table), 0, 512);
        std::memcpy(game_ptr<u8>(VAR_g_anim_vlc_table), table_.data(), table_.size() * 2);
        u32* and_masks = game_ptr<u32>(VAR_g_anim_mask_and);
        u32* or_masks = game_ptr<u32>(VAR_g_anim_mask_or);
        for (int k = 0; k < 16; k++) {
            // Each word holds two 16-bit pixels, and the mask nibble k picks the pair of masks
            // applied to it.
            and_masks[k] = 0x001F001Fu; // keeps red of both pixels
            // Puts k into the blue bits of both pixels, so a blended pixel shows which nibble made
            // it: k = 3 gives 0x0C000C00.
            or_masks[k] = static_cast<u32>(k) << 10 | static_cast<u32>(k) << 26;
        }
        // The init clears the largest size as a half word; a case that set its high half must
        // not leave it to the next test.
        game_var<u32>(VAR_g_anim_max_frame_size) = 0;
        anim_decoder_init(320, 0);
        // Filled after the init, so the marker value stands in the whole area whatever the init
        // did there.
        fill_vram(320, 0, 320, 480, 0x1234);
    }

    // The pack in console memory, where the playback holds it.
    u8* load(const std::vector<u8>& bytes)
    {
        // Every load goes to the same address, so a new pack overwrites the one before it and must
        // be opened again.
        u8* at = heap_area() + 0x1000;
        EXPECT_LT(bytes.size(), kHeapAreaSize - 0x1000);
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

    std::vector<u16> table_;
};

// What the grey picture becomes under mask byte m at pixel x of the line.
u16 masked_grey(u8 m, int x)
{
    // One mask byte covers four pixels, the high nibble the first two and the low nibble the last
    // two.
    const int nibble = (x % 4) < 2 ? m >> 4 : m & 0xF;
    if (nibble == 0)
        return 0;
    if (nibble == 15)
        return kGrey;
    // The nibbles between keep red and replace the rest with the table's blue: byte 0x3A turns the
    // first pair of grey pixels into 0x0C10 and the second pair into 0x2810.
    return static_cast<u16>((kGrey & 0x1F) | nibble << 10);
}

TEST_F(AnimDecoder, GreyFramesDecodeExactlyWithTheirMasks)
{
    Frame f;
    f.width = 48;
    f.height = 32;
    f.blocks = animpack::flat_blocks(48, 32);
    f.x = -7;
    f.y = 9;
    f.extra = 5;
    // Mask bytes in a line: 48 pixels at four to a byte make 12.
    const int row = f.width / 4;
    // Fully kept, fully cleared, half and half, and blended bytes. The index moves on by one each
    // line, so every kind meets different columns.
    const u8 kinds[] = {0xFF, 0x00, 0x0F, 0xF0, 0x3A, 0xFF, 0x71, 0xEF};
    for (int line = 0; line < f.height; line++)
        for (int b = 0; b < row; b++)
            f.mask.push_back(kinds[(line + b) % 8]);
    ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes({f}, table_))), 1);
    AnimFrameInfo info {};
    ASSERT_EQ(anim_decode_frame(&info), 1);
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.x, -7);
    EXPECT_EQ(info.y, 9);
    EXPECT_EQ(info.extra, 5);
    std::vector<u16> got = vram(320, 0, 48, 32);
    for (int line = 0; line < f.height; line++)
        for (int x = 0; x < f.width; x++)
            ASSERT_EQ(got[line * 48 + x], masked_grey(f.mask[line * row + x / 4], x)) << x << "," << line;
    EXPECT_EQ(vram(368, 0, 16, 32), std::vector<u16>(16 * 32, 0)) << "the rest of the area is cleared black";
    EXPECT_EQ(vram(320, 32, 16, 1), std::vector<u16>(16, 0x1234)) << "only the frame's height is cleared";
    EXPECT_EQ(game_var<s32>(VAR_g_anim_decode_count), 1);
    EXPECT_EQ(game_var<s16>(VAR_g_anim_stat_vlc_vblanks), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_anim_stat_total_vblanks), 0);
    EXPECT_EQ(game_var<u16>(VAR_g_anim_max_frame_size), 0) << "only codes that took three blanks count";

    // Codes that took exactly three blanks to decode: the frame's size is the largest.
    gametest::ScopedOverride slow {GFN_vlc_decode_frame, +[](u32*, u32*) -> s32 {
                                       // This replacement writes no decoded codes, it only moves
                                       // the blank counter on. From here the test looks at the
                                       // statistics and not at the picture.
                                       game_var<s32>(VAR_g_vsync_counter) += 3;
                                       return 0;
                                   }};
    ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes({f}, table_))), 1);
    ASSERT_EQ(anim_decode_frame(&info), 1);
    EXPECT_EQ(game_var<s16>(VAR_g_anim_stat_vlc_vblanks), 3);
    EXPECT_NE(game_var<u16>(VAR_g_anim_last_frame_size), 0);
    EXPECT_EQ(game_var<u16>(VAR_g_anim_max_frame_size), game_var<u16>(VAR_g_anim_last_frame_size));
}

// The statistics are the console's 32-bit words: the blank counters wrap across their
// top, and the largest size is compared as the whole word but stored as its low half.
TEST_F(AnimDecoder, StatisticsWrapAndTheLargestSizeKeepsItsHighHalf)
{
    Frame f;
    f.width = 16;
    f.height = 16;
    f.blocks = animpack::flat_blocks(16, 16);
    f.mask.assign(size_t(16 / 4) * 16, 0xFF);
    gametest::ScopedOverride slow {GFN_vlc_decode_frame, +[](u32*, u32*) -> s32 {
                                       // The first case starts the counter at INT32_MAX - 1, where
                                       // a plain signed += would overflow, which C++ leaves
                                       // undefined; console_add is used for the wrapped sum.
                                       console_add(game_var<s32>(VAR_g_vsync_counter), 3);
                                       return 0;
                                   }};
    struct Case {
        const char* name;
        s32 vsync;
        s32 vblanks;
        u32 max_size;
        s32 want_vblanks;
        bool size_taken;
    };
    // Each decode adds three blanks. INT32_MAX - 1 plus 3 wraps to INT32_MIN + 1, yet the
    // difference taken across the wrap is still 3, so the first case ends at 5 + 3 = 8. In the
    // last case the low half of 0x10000 is zero: a 16-bit comparison would take the new size, the
    // 32-bit one does not.
    const Case cases[] = {
        {"blank counter wraps", INT32_MAX - 1, 5, 0, 8, true},
        {"accumulated blanks wrap", 100, INT32_MAX - 1, 0, INT32_MIN + 1, true},
        {"high half set: nothing is larger", 0, 0, 0x10000u, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes({f}, table_))), 1);
        // Set between opening and decoding, so the decode starts from exactly these values.
        game_var<s32>(VAR_g_vsync_counter) = c.vsync;
        game_var<s32>(VAR_g_anim_decode_vblanks) = c.vblanks;
        game_var<u32>(VAR_g_anim_max_frame_size) = c.max_size;
        AnimFrameInfo info {};
        ASSERT_EQ(anim_decode_frame(&info), 1);
        EXPECT_EQ(game_var<s16>(VAR_g_anim_stat_vlc_vblanks), 3);
        EXPECT_EQ(game_var<s32>(VAR_g_anim_decode_vblanks), c.want_vblanks);
        // The statistic holds only the low half of the sum: INT32_MIN + 1 shows as 1.
        EXPECT_EQ(game_var<s16>(VAR_g_anim_stat_total_vblanks), static_cast<s16>(c.want_vblanks));
        const u16 last = game_var<u16>(VAR_g_anim_last_frame_size);
        ASSERT_NE(last, 0);
        const u32 want_max = c.size_taken ? last : c.max_size;
        EXPECT_EQ(game_var<u32>(VAR_g_anim_max_frame_size), want_max);
    }
}

TEST_F(AnimDecoder, NarrowFrameUploadsWholeStripsAndStepsThroughThePack)
{
    std::vector<Frame> frames(3);
    for (int i = 0; i < 3; i++) {
        frames[i].width = 40;
        frames[i].height = 16;
        // The picture is coded in blocks 16 pixels wide, so a width of 40 needs blocks for 48.
        frames[i].blocks = animpack::flat_blocks(48, 16);
        // A row has 10 mask bytes, but the strip at pixel 32 uses bytes 8 to 11. On the last row
        // that reaches two bytes past the 160 of the mask.
        frames[i].mask.assign(10 * 16 + 2, 0xFF); // the last strip reads two bytes past the last row
        frames[i].x = i;
    }
    ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes(frames, table_))), 1);
    EXPECT_EQ(game_var<s32>(VAR_g_anim_frame_count), 3);
    AnimFrameInfo info {};
    ASSERT_EQ(anim_decode_frame(&info), 1);
    EXPECT_EQ(vram(320, 0, 48, 16), std::vector<u16>(48 * 16, kGrey)) << "three strips of 16";
    EXPECT_EQ(vram(368, 0, 1, 16), std::vector<u16>(16, 0));
    std::vector<int> steps;
    for (int i = 0; i < 3; i++)
        steps.push_back(anim_next_frame());
    // The step from the last frame is refused and leaves the index at 2, so the decode below still
    // gives the third frame.
    EXPECT_EQ(steps, (std::vector<int>({1, 1, 0})));
    EXPECT_EQ(game_var<s32>(VAR_g_anim_frame_index), 2);
    ASSERT_EQ(anim_decode_frame(&info), 1);
    EXPECT_EQ(info.x, 2);

    // Opening a pack starts again at frame 0, although the pack before it was left at frame 2.
    ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes({frames[0]}, table_))), 1);
    EXPECT_EQ(anim_next_frame(), 0);
    EXPECT_EQ(game_var<s32>(VAR_g_anim_frame_index), 0);
}

TEST_F(AnimDecoder, EmptyMaskLeavesTheBufferAsItWas)
{
    Frame f;
    f.blocks = animpack::flat_blocks(16, 16);
    ASSERT_EQ(anim_open_archive(load(animpack::pack_bytes({f}, table_))), 1);
    u8* buf = game_ptr<u8>(VAR_g_anim_mask_buf);
    // A marker over the whole buffer; the first and last bytes then show whether the unpacking
    // wrote there.
    std::memset(buf, 0xAB, 28800);
    anim_decompress_mask();
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[28799], 0xAB);
}

TEST_F(AnimDecoder, DamagedFramesTurnTheAreaWhite)
{
    Frame good;
    good.blocks = animpack::flat_blocks(16, 16);
    good.mask.assign(4 * 16, 0xFF);
    good.x = 3;
    good.y = 4;
    const std::vector<u8> pack = animpack::pack_bytes({good}, table_);
    const size_t frame = 24; // the frame data area of a one-frame pack
    // `size` chooses how the damage is done: 2 or 4 bytes written at `at`, or 0 for the mask's own
    // size word, whose place has to be looked up in the pack.
    struct Case {
        const char* what;
        size_t at;
        int size;
        int64_t value;
    };
    // Limits are passed by little where possible: 336 is one 16-pixel block over 320, and 28801 is
    // one byte over the mask buffer.
    const Case cases[] = {
        {"height of 360 lines", frame + 2, 2, 360},
        {"negative height", frame + 2, 2, -16},
        {"wider than the mask rows", frame + 0, 2, 336},
        {"negative width", frame + 0, 2, -16},
        {"more codes than the run-length buffer", frame + 12, 4, 65473},
        {"more codes than the scheme holds", frame + 12, 4, 0x40000},
        {"frame offset past the arena", 12, 4, 0x7FFFFFF0},
        {"frame offset before the arena", 12, 4, -0x7FFFFFF0},
        {"mask offset past the arena", frame + 8, 4, 0x7FFFFFF0},
        {"mask offset before the arena", frame + 8, 4, INT32_MIN},
        {"mask larger than its buffer", 0, 0, 28801},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bad = pack;
        if (c.size == 2)
            animpack::put<s16>(bad, c.at, static_cast<s16>(c.value));
        else if (c.size == 4)
            animpack::put<s32>(bad, c.at, static_cast<s32>(c.value));
        else {
            s32 mask_offset;
            // The mask offset counts from the frame's data, and the size word sits four bytes into
            // the mask.
            std::memcpy(&mask_offset, bad.data() + frame + 8, 4);
            animpack::put<s32>(bad, frame + 8 + mask_offset + 4, static_cast<s32>(c.value));
        }
        // Marked afresh for each case, or the white left by the case before would pass for this
        // one's.
        fill_vram(320, 0, 320, 480, 0x1234);
        u8* buf = game_ptr<u8>(VAR_g_anim_mask_buf);
        std::memset(buf, 0xAB, 28800);
        // Opening succeeds even with a bad frame offset; the frame's own values are judged only
        // when it is decoded.
        ASSERT_EQ(anim_open_archive(load(bad)), 1);
        AnimFrameInfo info {-1, -1, -1, -1, -1};
        EXPECT_EQ(anim_decode_frame(&info), 0);
        // The position is expected even when the frame offset points outside the arena, so it
        // cannot come from the frame's data.
        EXPECT_EQ(info.x, 3);
        EXPECT_EQ(info.y, 4);
        EXPECT_EQ(info.width, -1) << "the record holds only x and y";
        // The whole 320 x 480 area turns white, not just the 16 x 16 of the frame.
        EXPECT_EQ(vram(320, 0, 320, 480), std::vector<u16>(320 * 480, kWhite));
        anim_decompress_mask();
        EXPECT_EQ(buf[0], 0xAB) << "a refused frame's mask is not unpacked";
    }
}

TEST_F(AnimDecoder, DamagedPacksAreNotOpened)
{
    std::vector<u8> pack(12, 0);
    std::memcpy(pack.data(), "vopk", 4);
    // Only the frame count differs between these packs: negative ones, and ones whose table could
    // not fit in console memory.
    for (s32 count : {-1, INT32_MIN, 0x7FFFFFFF, 0x20000000}) {
        SCOPED_TRACE(count);
        animpack::put<s32>(pack, 8, count);
        EXPECT_EQ(anim_open_archive(load(pack)), 0);
        // After a refused open there is no frame to step to or to decode, and both calls report 0.
        EXPECT_EQ(anim_next_frame(), 0);
        AnimFrameInfo info {};
        EXPECT_EQ(anim_decode_frame(&info), 0);
    }
    EXPECT_EQ(anim_open_archive(nullptr), 0);
    // A pack at the arena's end whose table runs past it.
    u8* last = g_arena + kArenaSize - 12;
    std::memcpy(last, pack.data(), 12);
    // A count of one is reasonable in itself, but the 12 header bytes end exactly at the arena's
    // end, so its table entry would start outside.
    animpack::put<s32>(pack, 8, 1);
    std::memcpy(last + 8, pack.data() + 8, 4);
    EXPECT_EQ(anim_open_archive(last), 0);
}

TEST_F(AnimDecoder, MaskNibblesAndBytes)
{
    u8* buf = game_ptr<u8>(VAR_g_anim_mask_buf);
    // Written straight into the unpacked mask buffer, without a pack. Four bytes cover 16 pixels,
    // which are the eight words below.
    const u8 bytes[] = {0x0F, 0xF0, 0x00, 0xFF};
    std::memcpy(buf, bytes, 4);
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    u32* px = memory.take<u32>(8);
    for (int i = 0; i < 8; i++)
        px[i] = 0x7C1F03E0;
    anim_apply_mask(px, 0, 16, 1);
    EXPECT_EQ(px[0], 0u) << "0x0F clears the first pair";
    EXPECT_EQ(px[1], 0x7C1F03E0u);
    EXPECT_EQ(px[2], 0x7C1F03E0u) << "0xF0 keeps the first pair";
    EXPECT_EQ(px[3], 0u);
    EXPECT_EQ(px[4], 0u);
    EXPECT_EQ(px[5], 0u);
    EXPECT_EQ(px[6], 0x7C1F03E0u);
    EXPECT_EQ(px[7], 0x7C1F03E0u);
}

} // namespace
