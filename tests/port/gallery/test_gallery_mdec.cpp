// The gallery's animation decoder: the code table, frames made by the test-side movie
// encoder against a double-precision reference decoding of the same blocks, and the
// pack's rules and canvases.
#include "port/gallery/gallery.h"

#include "tests/game/anim_pack.h"
#include "tests/port/gallery/gallery_test_kit.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <map>

using namespace gallery_test;

namespace {

// Test pictures and hand-written blocks go through the test-side encoder into packs or bare
// bitstreams, and the gallery's decoder turns them back into pixels. Where rounding matters, the
// same blocks also go through a slow floating-point decoding, and the two may differ by one step
// per byte. Encoder and decoder must share one run/level table, so it is written into a synthetic
// program at this address and the decoder's tables are built from there. Flat grey blocks, whose
// pixel value is DC / 4 + 128, serve the checks of layout, limits and damage.
constexpr uint32_t kWordsAddress = 0x800A5CE4; // where the program keeps its run/level words

// Each word is stored low byte first, at the file offset that text_at gives for its console
// address.
GameProgram program_with_words(const std::vector<uint16_t>& words)
{
    GameProgram exe = program();
    for (size_t k = 0; k < words.size(); k++) {
        const size_t at = text_at(exe, kWordsAddress + 2 * k, 2);
        exe.file[at] = static_cast<uint8_t>(words[k]);
        exe.file[at + 1] = static_cast<uint8_t>(words[k] >> 8);
    }
    return exe;
}

// The function-local statics are set up once, in order: t must exist before the initializer of
// `built` fills it. The comma expression only turns that call into a bool.
const MdecTables& tables()
{
    static MdecTables t;
    static const bool built = (mdec_tables_build(program_with_words(mdectest::run_level_table()), t), true);
    (void)built;
    return t;
}

TEST(GalleryMdecCodes, EveryWindowBelongsToExactlyOneCodeOfItsPrefix)
{
    const MdecTables& t = tables();
    ASSERT_EQ(t.codes.size(), 65536u);
    std::map<int, int> windows; // number -> windows
    std::map<int, int> length; // number -> its one length
    for (uint32_t w = 0; w < 65536; w++) {
        const MdecCode c = t.codes[w];
        // Numbers 0 to 110 are run/level codes, -1 is end of block, -2 the escape and -3 an
        // invalid window.
        if (c.number == -3) {
            EXPECT_LT(w, 16u) << "only the 16 windows of twelve leading zeros are invalid";
            EXPECT_EQ(c.length, 0);
            continue;
        }
        ASSERT_GE(c.length, 2);
        ASSERT_LE(c.length, 16);
        windows[c.number]++;
        // count() has to come before the [] below, which would insert a length of 0 for a number
        // not seen yet.
        if (length.count(c.number)) {
            ASSERT_EQ(length[c.number], c.length) << c.number;
        }
        length[c.number] = c.length;
        // The whole block of windows sharing this prefix maps to the same code.
        const uint32_t first = w >> (16 - c.length) << (16 - c.length);
        ASSERT_EQ(t.codes[first].number, c.number) << w;
    }
    EXPECT_EQ(windows.size(), 113u); // 111 run/level codes, end of block, escape
    // A code of n bits owns each window that starts with it, 2^(16 - n) of them: the 2-bit end of
    // block has 16384, the 6-bit escape 1024.
    for (const auto& [number, count] : windows)
        EXPECT_EQ(count, 1 << (16 - length[number])) << number;
    EXPECT_EQ(length[-1], 2);
    EXPECT_EQ(length[-2], 6);
    // Codes sit at the top of the 16-bit window, so a 2-bit prefix is shifted by 14 and a 6-bit
    // one by 10.
    EXPECT_EQ(t.codes[0b10u << 14].number, -1);
    EXPECT_EQ(t.codes[0b000001u << 10].number, -2);
    EXPECT_EQ(t.codes[0b11u << 14].number, 0);
    EXPECT_EQ(t.codes[0b0000000000011111u].number, 110);
    EXPECT_EQ(t.words[0], mdectest::run_level_table()[0]);
}

TEST(GalleryMdecCodes, WordsPastTheProgramsTextAreZero)
{
    const GameProgram whole = program_with_words(mdectest::run_level_table());
    // The cut keeps words 0 to 13 and the low byte of word 14. That word must read as zero as a
    // whole, not as its surviving half.
    const size_t end = text_at(whole, kWordsAddress, 2) + 2 * 14 + 1; // in the middle of word 14
    const GalleryBytes cut(whole.file.begin(), whole.file.begin() + static_cast<ptrdiff_t>(end));
    const struct {
        const char* what;
        GameProgram exe;
    } cases[] = {
        {"the file ends", program_of(cut, kRetailLoad, end - kProgramHeader)},
        {"the text ends, the file goes on", program_of(whole.file, kRetailLoad, end - kProgramHeader)},
    };
    const std::vector<uint16_t> want = mdectest::run_level_table();
    for (const auto& c : cases) {
        MdecTables t;
        mdec_tables_build(c.exe, t);
        for (int k = 0; k < 111; k++)
            EXPECT_EQ(t.words[k], k < 14 ? want[k] : 0) << c.what << " " << k;
    }
}

// The standard zig-zag order, walked along the anti-diagonals.
std::vector<int> zigzag()
{
    std::vector<int> order;
    for (int s = 0; s < 15; s++)
        for (int i = 0; i <= s; i++) {
            // Odd diagonals run downwards and even ones upwards: s = 1 gives positions 1, 8 and s
            // = 2 gives 16, 9, 2.
            const int row = (s % 2) ? i : s - i, col = s - row;
            // From s = 8 on, the diagonals stick out of the 8 x 8 block. Skipping those positions
            // leaves exactly 64.
            if (row < 8 && col < 8)
                order.push_back(row * 8 + col);
        }
    return order;
}

// Stored row by row, so it is indexed by the position in the block, not by the place in the
// zig-zag order. Entry 0 goes unused here, as the DC has its own scaling.
const int kIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
                              34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
                              35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// One block in double precision: the orthonormal 2-D inverse DCT of its coefficients.
std::vector<double> reference_block(const mdectest::Block& b, int q)
{
    static const std::vector<int> zz = zigzag();
    double f[64] = {};
    // The DC skips both matrix and quantizer. Alone in a block it gives 2 * dc / 8 = dc / 4 for
    // each pixel, so 200 becomes 50.
    f[0] = 2.0 * b.dc;
    int d = 0;
    for (auto [run, level] : b.ac) {
        // A run counts the zeros before the level, hence the extra 1: after {0, 30} at position 1,
        // {61, 5} lands on 63.
        d += run + 1;
        if (d > 63)
            break;
        f[zz[d]] = level * q * kIntraMatrix[zz[d]] / 8.0;
    }
    std::vector<double> out(64);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    const double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
                    s += cu * cv / 4 * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16) *
                        f[v * 8 + u];
                }
            out[y * 8 + x] = s;
        }
    return out;
}

// Clamps to 0..255 and drops the fraction instead of rounding, one reason why comparisons with
// this reference allow a difference of one.
int channel(double v) { return v >= 255 ? 255 : v > 0 ? static_cast<int>(v) : 0; }

// RGBA of a frame's blocks (macroblocks down each column; Cr, Cb, Y0 to Y3).
std::vector<uint8_t> reference_frame(const animpack::Frame& fr)
{
    // Width and height must be multiples of 16, since whole macroblocks are written without
    // clipping.
    std::vector<uint8_t> out(static_cast<size_t>(fr.width) * fr.height * 4);
    size_t m = 0;
    // The outer loop goes over columns, so m counts down a column before moving right. In a 32 x
    // 32 frame, macroblock 1 is the lower left one.
    for (int mx = 0; mx < fr.width; mx += 16)
        for (int my = 0; my < fr.height; my += 16, m++) {
            std::vector<double> blk[6];
            for (int b = 0; b < 6; b++)
                blk[b] = reference_block(fr.blocks[6 * m + b], b < 2 ? fr.q_chroma : fr.q_luma);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    // The quadrant picks the luma block and the remainders the pixel in it: x = 9,
                    // y = 3 reads element 25 of block 3.
                    const double luma = blk[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
                    // Each chroma value covers 2 x 2 pixels and is repeated, not interpolated.
                    const double cr = blk[0][(y / 2) * 8 + x / 2], cb = blk[1][(y / 2) * 8 + x / 2];
                    uint8_t* p = &out[((static_cast<size_t>(my) + y) * fr.width + mx + x) * 4];
                    p[0] = static_cast<uint8_t>(channel(luma + 1.402 * cr + 128));
                    p[1] = static_cast<uint8_t>(channel(luma - 0.3437 * cb - 0.7143 * cr + 128));
                    p[2] = static_cast<uint8_t>(channel(luma + 1.772 * cb + 128));
                    p[3] = 255;
                }
        }
    return out;
}

// DC-only blocks of a grey frame: luma DC `dc`, no colour.
std::vector<mdectest::Block> grey_blocks(int width, int height, int dc)
{
    std::vector<mdectest::Block> blocks = animpack::flat_blocks(width, height, dc);
    // The first two blocks of each six are Cr and Cb. With their DCs at zero, only luma is left
    // and R, G and B come out equal.
    for (size_t b = 0; b < blocks.size(); b += 6)
        blocks[b].dc = blocks[b + 1].dc = 0;
    return blocks;
}

animpack::Frame frame_of(int width, int height, std::vector<mdectest::Block> blocks, int q_luma = 1, int q_chroma = 1,
                         int x = 0, int y = 0)
{
    animpack::Frame f;
    f.width = width;
    f.height = height;
    f.q_luma = q_luma;
    f.q_chroma = q_chroma;
    f.blocks = std::move(blocks);
    // The mask has two bits per pixel, so width / 4 bytes per row. All bits set keeps the frame's
    // whole rectangle opaque.
    f.mask.assign(static_cast<size_t>(width / 4) * height, 0xFF);
    f.x = x;
    f.y = y;
    return f;
}

// Uses the same run/level table as tables(); with another one the code numbers would stand for
// other runs and levels.
GalleryBytes pack_of(const std::vector<animpack::Frame>& frames)
{
    return animpack::pack_bytes(frames, mdectest::run_level_table());
}

// Largest difference of any byte.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    // A size mismatch is only recorded above and the function goes on, so the loop stops at the
    // shorter buffer.
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

TEST(GalleryMdecFrames, CameraPicturesFromTheTestEncoderDecodeWithinOne)
{
    const int w = 64, h = 48;
    std::vector<animpack::Frame> frames;
    std::vector<std::vector<uint8_t>> originals;
    for (int f = 0; f < 3; f++) {
        originals.push_back(mdectest::test_picture(w, h, f));
        // The quantizer rises with the frame, 1 to 3, and must be the same for the encoder and in
        // the frame's record.
        frames.push_back(frame_of(w, h, mdectest::encode_picture(originals.back(), w, h, 1 + f), 1 + f, 1 + f));
    }
    GalleryItem item;
    ASSERT_TRUE(vopk_decode(tables(), pack_of(frames), item));
    ASSERT_EQ(item.width, w);
    ASSERT_EQ(item.height, h);
    ASSERT_EQ(item.frames.size(), 3u);
    for (int f = 0; f < 3; f++) {
        EXPECT_LE(max_difference(item.frames[f], reference_frame(frames[f])), 1) << f;
        // And it is the camera's picture, up to the coding loss.
        double error = 0;
        // The original has three bytes per pixel and the decoded frame four, hence the two
        // strides. Alpha is left out of the mean.
        for (int i = 0; i < w * h; i++)
            for (int c = 0; c < 3; c++)
                error += std::abs(item.frames[f][4 * i + c] - originals[f][3 * i + c]);
        EXPECT_LT(error / (w * h * 3), 8.0) << f;
    }
}

TEST(GalleryMdecFrames, EscapesAndShortCodesDecodeWithinOne)
{
    // Levels by escape (255 as 00 FF, -255 as 80 01, -100 as one byte), by the table's
    // short codes, and a run to the block's last position.
    std::vector<mdectest::Block> blocks(6, mdectest::Block {0, {}});
    // The runs put these levels at zig-zag positions 1, 5, 6, 7, 9 and 12.
    blocks[2] = {40, {{0, 255}, {3, -255}, {0, -100}, {0, 1}, {1, -1}, {2, 3}}};
    blocks[3] = {-60, {{5, 7}, {0, -2}}};
    blocks[0] = {10, {{0, 30}, {61, 5}}};
    blocks[1] = {-10, {{1, -40}}};
    GalleryItem item;
    // Luma and chroma get different quantizers, 2 and 3, so that swapping them would show.
    ASSERT_TRUE(vopk_decode(tables(), pack_of({frame_of(16, 16, blocks, 2, 3)}), item));
    ASSERT_EQ(item.frames.size(), 1u);
    EXPECT_LE(max_difference(item.frames[0], reference_frame(frame_of(16, 16, blocks, 2, 3))), 1);
}

TEST(GalleryMdecFrames, AnInvalidPatternLeavesTheRestOpaqueBlackAndFramesGoDownColumns)
{
    // Two macroblocks of a 16 x 32 frame (the lower one second), then a 32 x 16 frame whose
    // bitstream holds only its first (left) macroblock.
    std::vector<mdectest::Block> two = animpack::flat_blocks(16, 32, 0);
    for (int b = 2; b < 6; b++)
        two[b].dc = 200;
    std::vector<uint8_t> bits = mdectest::encode_vlc_frame(two, mdectest::run_level_table(), 1, 1);
    // The decoder is given the bitstream without the encoder's first 8 bytes; size and quantizers
    // are passed as arguments.
    std::vector<uint32_t> tall = mdec_frame_decode(tables(), bits.data() + 8, bits.size() - 8, 16, 32, 1, 1);
    EXPECT_EQ(tall[0], 0xFFB2B2B2u); // 200 / 4 + 128 = 178 grey
    // Row 31 lies in the second macroblock, whose luma DC stayed 0: plain 128 grey.
    EXPECT_EQ(tall[16 * 31], 0xFF808080u);

    std::vector<mdectest::Block> one(two.begin(), two.begin() + 6);
    bits = mdectest::encode_vlc_frame(one, mdectest::run_level_table(), 1, 1);
    std::vector<uint32_t> wide = mdec_frame_decode(tables(), bits.data() + 8, bits.size() - 8, 32, 16, 1, 1);
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(wide[y * 32 + 5], 0xFFB2B2B2u) << y;
        EXPECT_EQ(wide[y * 32 + 20], 0xFF000000u) << y;
    }
}

TEST(GalleryMdecPacks, CanvasesAlignTheFramesAnchors)
{
    std::vector<mdectest::Block> a = grey_blocks(32, 64, 100), b = grey_blocks(48, 48, -100);
    GalleryItem item;
    ASSERT_TRUE(
        vopk_decode(tables(), pack_of({frame_of(32, 64, a, 1, 1, 10, 50), frame_of(48, 48, b, 1, 1, 0, 40)}), item));
    // The canvas anchor is the largest of each coordinate, (10, 50). Frame 0 therefore starts at
    // (0, 0) and frame 1 at (10, 10), which makes the width max(32, 10 + 48) = 58 and the height
    // max(64, 10 + 48) = 64.
    EXPECT_EQ(item.width, 58);
    EXPECT_EQ(item.height, 64);
    ASSERT_EQ(item.frames.size(), 2u);
    auto px = [&](int f, int x, int y) {
        const uint8_t* p = &item.frames[f][(static_cast<size_t>(y) * 58 + x) * 4];
        // Packs the bytes as 0xAABBGGRR. Alpha is widened to unsigned first, because 255 << 24
        // doesn't fit an int.
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t {p[3]} << 24);
    };
    const uint32_t light = 0xFF999999u, dark = 0xFF676767u; // 128 + 25, 128 - 25
    // The points lie on both sides of each frame's edges. Canvas pixels outside a frame must be
    // fully transparent, 0, not opaque black.
    const struct {
        int frame, x, y;
        uint32_t want;
    } cases[] = {
        {0, 0, 0, light},  {0, 31, 63, light}, {0, 32, 0, 0},  {0, 57, 63, 0}, {1, 9, 10, 0},
        {1, 10, 10, dark}, {1, 57, 57, dark},  {1, 57, 58, 0}, {1, 10, 9, 0},  {1, 0, 63, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(px(c.frame, c.x, c.y), c.want) << c.frame << " at " << c.x << "," << c.y;
}

void put_u16(GalleryBytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(GalleryMdecPacks, BrokenPacksFailWhole)
{
    const std::vector<animpack::Frame> two = {frame_of(16, 16, animpack::flat_blocks(16, 16, 8)),
                                              frame_of(16, 16, animpack::flat_blocks(16, 16, 9))};
    const GalleryBytes good = pack_of(two);
    // A 12-byte header is followed by one 12-byte record per frame, which starts with the data's
    // offset counted from the end of the records. The data itself starts with width and height,
    // which the cases below overwrite.
    const size_t second = 12 + 24 + good[12 + 12]; // the second frame's data (offset < 256)
    auto changed = [&](auto change) {
        GalleryBytes p = good;
        change(p);
        return p;
    };
    // Most of the damage is in the second frame, so a decoder that kept the first one would be
    // caught. In the last case frame 0's anchor x of 1020 pushes frame 1 right, to a canvas of
    // 1020 + 16 = 1036.
    const struct {
        const char* what;
        GalleryBytes pack;
    } cases[] = {
        {"other magic", changed([](GalleryBytes& p) { p[0] = 'V'; })},
        {"no frames", changed([](GalleryBytes& p) { put_u32(p, 8, 0); })},
        {"shorter than 12 bytes", GalleryBytes(good.begin(), good.begin() + 11)},
        {"width 641", changed([&](GalleryBytes& p) { put_u16(p, second, 641); })},
        {"height 0", changed([&](GalleryBytes& p) { put_u16(p, second + 2, 0); })},
        {"height 481", changed([&](GalleryBytes& p) { put_u16(p, second + 2, 481); })},
        {"frame data past the end", changed([&](GalleryBytes& p) { put_u32(p, 24, static_cast<uint32_t>(p.size())); })},
        {"more frames counted than the records hold", changed([&](GalleryBytes& p) { put_u32(p, 8, 0x10000000); })},
        {"canvas wider than 1024", changed([&](GalleryBytes& p) { put_u16(p, 12 + 4, 1020); })},
    };
    // The untouched pack must decode, or the failures below would prove nothing about the changes.
    GalleryItem ok;
    EXPECT_TRUE(vopk_decode(tables(), good, ok));
    for (const auto& c : cases) {
        GalleryItem item;
        EXPECT_FALSE(vopk_decode(tables(), c.pack, item)) << c.what;
        EXPECT_TRUE(item.frames.empty()) << c.what;
    }
}

TEST(GalleryMdecPacks, AtMost200FramesWithTheirDataAfterTheWholeTable)
{
    // All 250 records stay in the table, so the data begins at 12 + 250 * 12 = 3012 even though
    // 200 frames are kept. Counting only the kept records would give 2412 and read the wrong
    // bytes.
    std::vector<animpack::Frame> frames;
    for (int i = 0; i < 250; i++)
        frames.push_back(frame_of(16, 16, grey_blocks(16, 16, 4 * (i % 50))));
    GalleryItem item;
    ASSERT_TRUE(vopk_decode(tables(), pack_of(frames), item));
    ASSERT_EQ(item.frames.size(), 200u);
    // DC 4 * (i % 50) gives a grey of 128 + i % 50, so frames 49 and 199 are both 177.
    for (int i : {0, 49, 199})
        EXPECT_EQ(item.frames[i][0], 128 + (i % 50)) << i;
}

} // namespace
