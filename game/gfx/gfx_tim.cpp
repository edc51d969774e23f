// TIM pictures in memory: uploaded to VRAM, and their colour tables in VRAM faded one
// step a call toward another picture's or toward black. The pictures come from the game
// program, the disc or a mod, so their blocks are read only where they lie inside the
// memory they are in.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/tim_layout.h"
#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/arena_place.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kMaxColours = 256; // what each fade buffer holds
constexpr s16 kFadeBusy = 255;

// A TIM's blocks as GsGetTimInfo finds them: the mode word, then the colour-table block
// when the mode says there is one, then the image block, each a length word, a VRAM
// rectangle and its pixels.
struct TimBlocks {
    u32 mode = 0;
    bool has_clut = false;
    bool clut_rect_ok = false; // the colour table's rectangle can be read
    bool clut_ok = false; // ... and its colours too
    bool image_ok = false;
    RECT clut_rect {}, image_rect {};
    const u8* clut = nullptr;
    const u8* image = nullptr;
};

RECT rect_at(const u8* p)
{
    RECT r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Whether the w x h 16-bit pixels at `offset` end within `size` bytes.
bool pixels_fit(const RECT& r, uint64_t offset, uint64_t size)
{
    return r.w >= 0 && r.h >= 0 && offset + uint64_t {2} * static_cast<u32>(r.w) * static_cast<u32>(r.h) <= size;
}

TimBlocks tim_blocks(const u32* tim)
{
    TimBlocks b;
    const u8* p = reinterpret_cast<const u8*>(tim);
    // A picture in console memory ends with it at the latest.
    const uint64_t size = memory_bounded_size(p, 0xFFFFFFFFu);
    BaseTimLayout layout;
    const BaseTimWalk walk = base_tim_walk(p, size, 4, BaseTimRounding::whole_words, &layout);
    if (walk == BaseTimWalk::no_flags)
        return b;
    b.mode = layout.flags;
    b.has_clut = layout.has_clut;
    if (walk == BaseTimWalk::clut_cut)
        return b;
    if (b.has_clut) {
        b.clut_rect_ok = true;
        b.clut_rect = rect_at(p + layout.clut_block + 4);
        b.clut = p + layout.clut_block + kBaseTimBlockHeader;
        b.clut_ok = pixels_fit(b.clut_rect, layout.clut_block + kBaseTimBlockHeader, size);
    }
    if (walk != BaseTimWalk::image_cut) {
        const uint64_t image_at = layout.image_block;
        b.image_rect = rect_at(p + image_at + 4);
        b.image = p + image_at + kBaseTimBlockHeader;
        b.image_ok = pixels_fit(b.image_rect, image_at + kBaseTimBlockHeader, size);
    }
    return b;
}

// Colours of a colour-table rectangle that a fade buffer can take, 0 when none.
int fade_colours(const TimBlocks& b, const u32* tim)
{
    if (!b.clut_rect_ok)
        return 0;
    const RECT& r = b.clut_rect;
    if (r.w <= 0 || r.h <= 0 || r.w * r.h > kMaxColours) {
        vorl_say(stdout, "[vorl] colour table of %d x %d %s is too large to fade\n", r.w, r.h,
                 arena_place(tim).text);
        return 0;
    }
    return r.w * r.h;
}

u16* fade_buffer() { return game_ptr<u16>(VAR_g_clut_fade_buf); }
u16* fade_target() { return game_ptr<u16>(VAR_g_clut_fade_target); }
s16& fade_busy() { return game_var<s16>(VAR_g_clut_fade_busy); }

// Entries a fade walks: 16 for a 4-bit picture, else 256, but no more than were read.
int fade_entries(const TimBlocks& b, int colours)
{
    const int entries = (b.mode & 7) == 0 ? 16 : 256;
    return entries < colours ? entries : colours;
}

u16 colour_toward(u16 colour, u16 target)
{
    u16 out = target & 0x8000;
    for (int shift = 0; shift < 15; shift += 5) {
        int c = colour >> shift & 31;
        const int t = target >> shift & 31;
        c += (c < t) - (c > t);
        out = static_cast<u16>(out | c << shift);
    }
    return out;
}

u16 colour_darker(u16 colour)
{
    u16 out = colour & 0x8000;
    for (int shift = 0; shift < 15; shift += 5) {
        const int c = colour >> shift & 31;
        out = static_cast<u16>(out | (c > 0 ? c - 1 : 0) << shift);
    }
    return out;
}

} // namespace

int tim_rects(const u32* tim, RECT* image, RECT* clut)
{
    const TimBlocks b = tim == nullptr ? TimBlocks {} : tim_blocks(tim);
    *image = b.image_ok ? b.image_rect : RECT {};
    *clut = b.has_clut && b.clut_ok ? b.clut_rect : RECT {};
    return b.image_ok ? 1 : 0;
}

void tim_upload_impl(u32* tim)
{
    const TimBlocks b = tim_blocks(tim);
    if (!b.image_ok || (b.has_clut && !b.clut_ok)) {
        vorl_say(stdout, "[vorl] picture %s runs past the memory it is in; not uploaded\n", arena_place(tim).text);
        return;
    }
    LoadImage(&b.image_rect, b.image);
    if (b.has_clut)
        LoadImage(&b.clut_rect, b.clut);
}

void tim_clut_fade_toward_impl(u32* a, u32* b)
{
    fade_busy() = 0;
    const TimBlocks from = tim_blocks(a);
    if (!from.has_clut)
        return;
    const TimBlocks to = tim_blocks(b);
    const int colours = fade_colours(from, a);
    const int target_colours = fade_colours(to, b);
    if (colours == 0 || target_colours == 0)
        return;
    StoreImage(&from.clut_rect, fade_buffer());
    DrawSync(0);
    StoreImage(&to.clut_rect, fade_target());
    DrawSync(0);
    u16* buffer = fade_buffer();
    const u16* target = fade_target();
    const int n = fade_entries(from, colours < target_colours ? colours : target_colours);
    bool finished = true;
    for (int i = 0; i < n; i++) {
        buffer[i] = colour_toward(buffer[i], target[i]);
        finished = finished && buffer[i] == target[i];
    }
    if (!finished)
        fade_busy() = kFadeBusy;
    LoadImage(&from.clut_rect, buffer);
    DrawSync(0);
}

void tim_clut_fade_out_impl(u32* tim)
{
    fade_busy() = 0;
    const TimBlocks b = tim_blocks(tim);
    if (!b.has_clut)
        return;
    const int colours = fade_colours(b, tim);
    if (colours == 0)
        return;
    StoreImage(&b.clut_rect, fade_buffer());
    DrawSync(0);
    u16* buffer = fade_buffer();
    const int n = fade_entries(b, colours);
    bool finished = true;
    for (int i = 0; i < n; i++) {
        buffer[i] = colour_darker(buffer[i]);
        finished = finished && (buffer[i] & 0x7FFF) == 0;
    }
    if (!finished)
        fade_busy() = kFadeBusy;
    LoadImage(&b.clut_rect, buffer);
    DrawSync(0);
}
