// The game's bitmap font: glyphs of a 4-bit picture copied into a 256 x 24 staging image
// that is then uploaded to VRAM, where sprites show it. The large font is proportional
// (or one glyph per 16-texel cell), the small one 8 texels a letter.
//
// The glyph tables and the texts come from the disc or from mods, so every copy stays
// inside the staging image (texels past its right edge are dropped) and reads the font
// only inside console memory.
#include <algorithm>
#include <cstring>

#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kRowBytes = 128; // 256 texels at 4 bits, in the font and the staging image
constexpr int kStagingRows = 24;
constexpr int kStagingBytes = kRowBytes * kStagingRows;
constexpr int kCellBytes = 8; // 16 texels
constexpr int kSmallAdvance = 8;
constexpr int kSmallRowBytes = 4;
constexpr int kLastCode = 127;

u8* staging() { return game_ptr<u8>(VAR_g_text_staging_buf); }

struct Glyph {
    int x0; // texels
    int band;
    int w; // width - 1 (large) or height - 1 (small); 0: no glyph
};

Glyph glyph(u32 table, int code)
{
    const u8* e = game_ptr<u8>(table) + 2 * code;
    return {e[0], e[1] & 7, e[1] >> 3};
}

// Copies `rows` rows of `bytes` bytes from the font at byte `from` to the staging image
// from byte `to` of its first row (both 128 bytes a row). Bytes past the staging row's end are dropped;
// rows of the font outside console memory read as blank.
void copy_rows(u32 from, int to, int bytes, int rows)
{
    const u8* font = g_font_pixels;
    if (font == nullptr || to < 0 || to >= kRowBytes)
        return;
    const int n = std::min(bytes, kRowBytes - to);
    for (int r = 0; r < rows && r < kStagingRows; r++) {
        const u8* src = font + from + static_cast<u32>(r) * kRowBytes;
        if (memory_bounded_size(src, static_cast<u32>(n)) < static_cast<u32>(n))
            return;
        std::memcpy(staging() + to + r * kRowBytes, src, static_cast<size_t>(n));
    }
}

// Where large band b starts in the font, and how many rows it has.
u32 large_band_start(int band)
{
    return band < 2 ? static_cast<u32>(band) * 2048 : static_cast<u32>(band) * 3072 - 2048;
}
int large_band_rows(int band) { return band < 2 ? 16 : 24; }
u32 small_band_start(int band) { return static_cast<u32>(band + 10) * 1024; }

int upload_height(s32 mode)
{
    switch (mode) {
    case 0: return 24;
    case 1: return 16;
    case 2: return 8;
    default: return 0;
    }
}

// One small glyph at staging byte `to`; the advance is always 8 texels.
void copy_small_glyph(int code, int to)
{
    const Glyph g = glyph(VAR_g_font_glyphs_small, code);
    if (g.w != 0)
        copy_rows(small_band_start(g.band) + static_cast<u32>(g.x0 / 2), to, kSmallRowBytes, g.w + 1);
}

} // namespace

s32 font_copy_glyph_impl(s32 x, s32 code, s32 cells)
{
    if (code < 0 || code > kLastCode)
        return 0;
    const Glyph g = glyph(VAR_g_font_glyphs_large, code);
    if (x < 0)
        return 0;
    // A place past the staging row copies nothing; it is kept there rather than wrapped.
    const int to = static_cast<int>(std::min<int64_t>(cells != 0 ? int64_t {kCellBytes} * x : x / 2, kRowBytes));
    int bytes = (g.w + 2) / 2;
    s32 advance = g.w + 1;
    if (cells != 0 && g.w > 16) {
        bytes = 9;
        advance = 17;
    } else if (g.w == 0) {
        return 0;
    }
    copy_rows(large_band_start(g.band) + static_cast<u32>(g.x0 / 2), to, bytes, large_band_rows(g.band));
    return advance;
}

s32 font_render_string_impl(char* text, s32 x, s32 y, s32 mode, s32 cells)
{
    std::memset(staging(), 0, kStagingBytes);
    s32 p = 0;
    const auto* s = reinterpret_cast<const u8*>(text);
    const int length =
        s != nullptr && (mode == 0 || mode == 1) ? static_cast<int>(strnlen(text, memory_bounded_size(text, 256))) : 0;
    for (int i = 0; i < length; i++) {
        const int code = s[i];
        if (mode == 0) {
            p += font_copy_glyph(cells != 0 ? i : p, code, cells);
            p = (p + 1) & ~1;
        } else if (code <= kLastCode) {
            copy_small_glyph(code, cells != 0 ? i * kSmallRowBytes : p / 2);
            p += kSmallAdvance;
        }
    }
    const int h = upload_height(mode);
    DrawSync(0);
    if (h > 0) {
        RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), 64, static_cast<int16_t>(h)};
        LoadImage(&r, staging());
    }
    return mode == 0 || mode == 1 ? p : 0;
}
