// The heroine's animation frames: a pack of compressed frames is opened in console memory
// and one frame at a time is decoded into VRAM, its picture through the movie decoder and
// its transparency mask through the game's LZ scheme, uploaded in strips 16 pixels wide.
// Packs come from the disc or a mod, so every size and offset in them is checked against
// the decoder's buffers and the arena before it is used; a frame that fails is refused
// the way an oversized frame always was, by a white area and a result of 0.
#include <cstdint>
#include <cstring>

#include "codec/napk.h"
#include "console/gpu/gpu.h"
#include "console/mdec/mdec.h"
#include "game/site/anim_decoder.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kPackHeaderSize = 12;
constexpr int kEntrySize = 12;
constexpr int kFrameHeaderSize = 16;
constexpr int kMaskHeaderSize = 8;
constexpr int kMaxWidth = 320;
constexpr int kMaxHeight = 359;
constexpr int kStripWidth = 16;
// The run-length codes a frame may carry: their output fills the run-length buffer.
constexpr u32 kMaxCodes = 65472;
constexpr s32 kMaskBufSize = 28800;
constexpr u32 kRlBufSize = 131072;
constexpr s16 kAreaX = 320;
constexpr s16 kAreaWidth = 320;
constexpr s16 kAreaHeight = 480;

template <typename T> T read_at(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Blanks counted between two reads of the console's wrapping blank counter.
s32 blanks_between(s32 from, s32 to) { return base_wrap32(int64_t {to} - from); }

struct Frame {
    const u8* start;
    s16 width;
    s16 height;
    u32 codes;
    const u8* mask;
};

// The current frame when every part of it lies inside its bounds.
bool current_frame(Frame* f)
{
    const u8* entry = g_anim_entry;
    if (entry == nullptr || g_anim_data == nullptr || !arena_span(entry, 0, kEntrySize))
        return false;
    const s32 offset = read_at<s32>(entry);
    if (!arena_span(g_anim_data, offset, kFrameHeaderSize))
        return false;
    f->start = g_anim_data + offset;
    f->width = read_at<s16>(f->start);
    f->height = read_at<s16>(f->start + 2);
    f->codes = read_at<u32>(f->start + 12);
    if (f->width < 0 || f->width > kMaxWidth || f->height < 0 || f->height > kMaxHeight || f->codes > kMaxCodes)
        return false;
    // The bitstream: up to 3 bytes a code after the count.
    if (!arena_span(f->start, 12, 3 * static_cast<int64_t>(f->codes) + 4))
        return false;
    const s32 mask_offset = read_at<s32>(f->start + 8);
    if (!arena_span(f->start, 8 + static_cast<int64_t>(mask_offset), kMaskHeaderSize))
        return false;
    f->mask = f->start + 8 + mask_offset;
    const s32 mask_size = read_at<s32>(f->mask + 4);
    return mask_size <= kMaskBufSize;
}

void clear_area(s16 height, int r, int g, int b)
{
    const RECT area = {kAreaX, 0, kAreaWidth, height};
    ClearImage(&area, r, g, b);
}

} // namespace

void anim_decoder_init_impl(s32 x, s32 y)
{
    game_var<s32>(VAR_g_anim_vram_x) = x;
    game_var<s32>(VAR_g_anim_vram_y) = y;
    DecDCTReset(0);
    vlc_build_table(game_ptr<u8>(VAR_g_anim_vlc_table));
    game_var<s32>(VAR_g_vsync_counter) = 0;
    game_var<s32>(VAR_g_anim_decode_count) = 0;
    game_var<s32>(VAR_g_anim_decode_vblanks) = 0;
}

// A pack whose frame table does not lie in console memory is refused with 0 and leaves
// no frame current.
s32 anim_open_archive_impl(u8* pack)
{
    game_var<s32>(VAR_g_anim_frame_index) = 0;
    const s32 count = pack != nullptr && arena_span(pack, 0, kPackHeaderSize) ? read_at<s32>(pack + 8) : -1;
    if (count < 0 || !arena_span(pack, 0, kPackHeaderSize + static_cast<int64_t>(count) * kEntrySize)) {
        g_anim_entry = nullptr;
        g_anim_data = nullptr;
        game_var<s32>(VAR_g_anim_frame_count) = 0;
        return 0;
    }
    g_anim_entry = pack + kPackHeaderSize;
    game_var<s32>(VAR_g_anim_frame_count) = count;
    g_anim_data = pack + kPackHeaderSize + count * kEntrySize;
    return 1;
}

s32 anim_next_frame_impl(void)
{
    // The index and the count are console memory's: the entry steps on only while the next
    // one lies in it, and only from an open pack.
    s32& index = game_var<s32>(VAR_g_anim_frame_index);
    if (int64_t {index} + 1 >= game_var<s32>(VAR_g_anim_frame_count) || g_anim_entry == nullptr ||
        !arena_span(g_anim_entry, kEntrySize, kEntrySize))
        return 0;
    g_anim_entry += kEntrySize;
    index++;
    return 1;
}

s32 anim_decode_frame(AnimFrameInfo* info)
{
    const u8* entry = g_anim_entry;
    if (entry != nullptr && arena_span(entry, 0, kEntrySize)) {
        info->x = read_at<s16>(entry + 4);
        info->y = read_at<s16>(entry + 6);
    }
    Frame f;
    if (!current_frame(&f)) {
        clear_area(kAreaHeight, 255, 255, 255);
        return 0;
    }
    clear_area(f.height, 0, 0, 0);

    s32& vsync = game_var<s32>(VAR_g_vsync_counter);
    const s32 t0 = vsync;
    game_var<s16>(VAR_g_vlc_qscale_luma) = read_at<s16>(f.start + 4);
    game_var<s16>(VAR_g_vlc_qscale_chroma) = read_at<s16>(f.start + 6);
    u8* rl = game_ptr<u8>(VAR_g_mdec_rl_buf);
    vlc_decode_frame(reinterpret_cast<u32*>(const_cast<u8*>(f.start + 12)), reinterpret_cast<u32*>(rl));
    const s32 t1 = vsync;
    // A failed decode leaves whatever the buffer held: its command word is not trusted
    // to stay within the buffer.
    mdec_dct_in_sized(rl, kRlBufSize, 0);
    anim_decompress_mask();
    const s32 t2 = vsync;
    DrawSync(0);

    u32* strip = game_ptr<u32>(VAR_g_mdec_strip_buf);
    const s32 vram_x = game_var<s32>(VAR_g_anim_vram_x);
    const s32 vram_y = game_var<s32>(VAR_g_anim_vram_y);
    for (s32 column = 0; column < f.width; column += kStripWidth) {
        DecDCTout(strip, 8 * f.height);
        DecDCToutSync(0);
        anim_apply_mask(strip, column, f.width, f.height);
        DrawSync(0);
        const RECT r = {static_cast<s16>(vram_x + column), static_cast<s16>(vram_y), kStripWidth, f.height};
        LoadImage(&r, strip);
    }
    DrawSync(0);
    info->height = f.height;
    info->width = f.width;
    info->extra = read_at<s32>(entry + 8);

    // The counters are the console's 32-bit words: every step wraps, the blank counter
    // included, so a long session never overflows them.
    console_add(game_var<s32>(VAR_g_anim_decode_count), 1);
    const s32 t3 = vsync;
    s32& vblanks = game_var<s32>(VAR_g_anim_decode_vblanks);
    console_add(vblanks, blanks_between(t0, t3));
    const s32 vlc_blanks = blanks_between(t0, t1);
    // The game compares the whole 32-bit word but stores only its low half: a word whose
    // high half was ever set keeps it, and the size beside it stays as it was.
    if (vlc_blanks == 3 && f.codes > game_var<u32>(VAR_g_anim_max_frame_size))
        game_var<u16>(VAR_g_anim_max_frame_size) = static_cast<u16>(f.codes);
    game_var<s16>(VAR_g_anim_stat_vlc_vblanks) = static_cast<s16>(vlc_blanks);
    game_var<s16>(VAR_g_anim_stat_mask_vblanks) = static_cast<s16>(blanks_between(t1, t2));
    game_var<s16>(VAR_g_anim_stat_mdec_vblanks) = static_cast<s16>(blanks_between(t2, t3));
    game_var<s16>(VAR_g_anim_stat_total_vblanks) = static_cast<s16>(vblanks);
    game_var<u16>(VAR_g_anim_last_frame_size) = static_cast<u16>(f.codes);
    return 1;
}

// The unpacked mask never outgrows the mask buffer and the items are never read past the
// console's memory; a copy that would run past the unpacked size is cut there.
void anim_decompress_mask_impl(void)
{
    Frame f;
    if (!current_frame(&f))
        return;
    const s32 remaining = read_at<s32>(f.mask + 4);
    if (remaining <= 0)
        return;
    const u8* items = f.mask + kMaskHeaderSize;
    const auto avail = static_cast<size_t>(memory_room(items));
    bool whole = false;
    napk_unpack_items(items, avail, game_ptr<u8>(VAR_g_anim_mask_buf), static_cast<size_t>(remaining),
                      NapkCopies::kCutAtEnd, &whole);
}

void anim_apply_mask_impl(u32* pixels, s32 column, s32 width, s32 height)
{
    if (pixels == nullptr || width < 0 || width > kMaxWidth || column < 0 || column >= width || height < 0 ||
        height > kMaxHeight)
        return;
    const u32* and_masks = game_ptr<u32>(VAR_g_anim_mask_and);
    const u32* or_masks = game_ptr<u32>(VAR_g_anim_mask_or);
    const u8* mask = game_ptr<u8>(VAR_g_anim_mask_buf) + column / 4;
    // A script may hand the strip at any byte: its words are read and written whole bytes.
    for (s32 line = 0; line < height; line++) {
        for (int b = 0; b < 4; b++) {
            const u8 m = mask[b];
            if (m == 0xFF)
                continue;
            for (int half = 0; half < 2; half++) {
                u8* at = reinterpret_cast<u8*>(pixels + b * 2 + half);
                const int k = m == 0 ? 0 : half == 0 ? m >> 4 : m & 0xF;
                u32 word = 0;
                if (k == 15)
                    continue;
                if (k != 0) {
                    std::memcpy(&word, at, 4);
                    word = (word & and_masks[k]) | or_masks[k];
                }
                std::memcpy(at, &word, 4);
            }
        }
        mask += width / 4;
        pixels += kStripWidth / 2;
    }
}
