// The credits roll: three pages of text scroll up one row a frame through a window over an
// animated tiled background, with the second music sequence playing. It always lasts 1776
// frames and reads no pad. A page that could not be loaded scrolls by as blank rows.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/system/tim_loader.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kFrames = 1776;
constexpr int kWindowX = 448;
constexpr int kWindowUnits = 80; // 320 4-bit pixels
constexpr int kWindowRows = 240;
constexpr int kRowBytes = 160;
constexpr int kPageRows = 512;
constexpr int kStripRows = 3 * kPageRows;
constexpr u32 kBlankBytes = kWindowRows * kRowBytes;
constexpr int kBlankInk = 62; // bytes of colour 7 at the start of each blank row

constexpr s32 kPageEntries[3] = {16, 17, 15}; // pages 2, 3, 1, so page 1's colours stay
constexpr s32 kTileEntry = 19;
constexpr s32 kShadeEntry = 18;

// A textured four-point polygon as the sort copies it: the list tag, then 9 GPU words.
struct Quad {
    uint8_t bytes[sizeof(HostTag) + 9 * 4];
};

struct QuadForm {
    unsigned code;
    s16 x0, y0, x1, y1; // top-left and bottom-right corners
    u8 u0, v0, u1, v1;
    u16 page, clut;
};

u32 xy(int x, int y) { return static_cast<u32>(static_cast<u16>(y)) << 16 | static_cast<u16>(x); }
u32 uv(int u, int v) { return static_cast<u32>(v & 0xFF) << 8 | static_cast<u32>(u & 0xFF); }

void build_quad(Quad& q, const QuadForm& f)
{
    std::memset(&q, 0, sizeof q);
    setPolyFT4(q.bytes);
    setword(q.bytes, 0, f.code << 24 | 0x808080);
    setword(q.bytes, 1, xy(f.x0, f.y0));
    setword(q.bytes, 2, static_cast<u32>(f.clut) << 16 | uv(f.u0, f.v0));
    setword(q.bytes, 3, xy(f.x1, f.y0));
    setword(q.bytes, 4, static_cast<u32>(f.page) << 16 | uv(f.u1, f.v0));
    setword(q.bytes, 5, xy(f.x0, f.y1));
    setword(q.bytes, 6, uv(f.u0, f.v1));
    setword(q.bytes, 7, xy(f.x1, f.y1));
    setword(q.bytes, 8, uv(f.u1, f.v1));
}

// The tiles take their u from the frame; everything else is fixed.
void set_tile_u(Quad& q, int a)
{
    const u32 w2 = getword(q.bytes, 2), w4 = getword(q.bytes, 4);
    const u32 w6 = getword(q.bytes, 6), w8 = getword(q.bytes, 8);
    setword(q.bytes, 2, (w2 & ~0xFFu) | static_cast<u32>(a));
    setword(q.bytes, 4, (w4 & ~0xFFu) | static_cast<u32>(a + 63));
    setword(q.bytes, 6, (w6 & ~0xFFu) | static_cast<u32>(a));
    setword(q.bytes, 8, (w8 & ~0xFFu) | static_cast<u32>(a + 63));
}

struct Scene {
    Quad tiles[20];
    Quad shade, scroll_left, scroll_right;
};

void build_scene(Scene& s)
{
    for (int n = 0; n < 20; n++) {
        const s16 x = static_cast<s16>(64 * (n % 5)), y = static_cast<s16>(64 * (n / 5));
        build_quad(s.tiles[n],
                   {0x2C, x, y, static_cast<s16>(x + 64), static_cast<s16>(y + 64), 0, 0, 63, 63, 5, 0x3C14});
    }
    build_quad(s.shade, {0x2E, 0, 0, 320, 240, 0, 0, 7, 239, 0x46, 0x3C54});
    build_quad(s.scroll_left, {0x2E, 0, 0, 256, 240, 0, 0, 255, 240, 7, 0x3C94});
    build_quad(s.scroll_right, {0x2E, 256, 0, 320, 240, 0, 0, 63, 240, 8, 0x3C94});
}

u8* make_blank_page()
{
    u8* blank = static_cast<u8*>(heap_alloc(kBlankBytes));
    if (blank == nullptr) {
        vorl_say(stdout, "[vorl] no heap room for the credits' blank page: the window keeps what it shows\n");
        return nullptr;
    }
    std::memset(blank, 0, kBlankBytes);
    for (int r = 0; r < kWindowRows; r++)
        std::memset(blank + r * kRowBytes, 0x77, kBlankInk);
    return blank;
}

// Pixel rows [row, row + rows) of a page, read through its TIM header at each use, or null
// when the page is missing or those rows are not all inside its pixels.
const u8* page_rows(u32* page, int row, int rows)
{
    TIM_IMAGE tim;
    u8* picture = reinterpret_cast<u8*>(page);
    if (picture == nullptr || !tim_picture_read(picture, memory_bounded_size(picture, UINT32_MAX), &tim))
        return nullptr;
    RECT r;
    std::memcpy(&r, tim.prect, sizeof r);
    const long long have = 2LL * r.w * r.h;
    if (row < 0 || static_cast<long long>(row + rows) * kRowBytes > have)
        return nullptr;
    return reinterpret_cast<const u8*>(tim.paddr) + static_cast<size_t>(row) * kRowBytes;
}

void upload_rows(const u8* pixels, int window_row, int rows)
{
    if (pixels == nullptr || rows <= 0)
        return;
    RECT r = {kWindowX, static_cast<s16>(window_row), kWindowUnits, static_cast<s16>(rows)};
    LoadImage(&r, const_cast<u8*>(pixels));
}

} // namespace

void credits_upload_scroll_impl(s32 frame, u32* blank, u32* page1, u32* page2, u32* page3)
{
    if (frame <= 0 || frame >= kFrames)
        return;
    const u8* blank_rows = reinterpret_cast<const u8*>(blank);
    if (frame < kWindowRows || frame >= kStripRows)
        upload_rows(blank_rows, 0, kWindowRows);
    // Window row k shows strip row frame - 240 + k; the visible strip rows, page by page.
    u32* pages[3] = {page1, page2, page3};
    const int first = frame - kWindowRows > 0 ? frame - kWindowRows : 0;
    const int last = frame - 1 < kStripRows - 1 ? frame - 1 : kStripRows - 1;
    for (int s = first; s <= last;) {
        const int page = s / kPageRows;
        const int row = s % kPageRows;
        const int end = (page + 1) * kPageRows - 1 < last ? (page + 1) * kPageRows - 1 : last;
        const int rows = end - s + 1;
        const int window_row = s - (frame - kWindowRows);
        const u8* pixels = page_rows(pages[page], row, rows);
        if (pixels == nullptr && blank_rows != nullptr)
            pixels = blank_rows + window_row * kRowBytes;
        upload_rows(pixels, window_row, rows);
        s = end + 1;
    }
}

void credits_run_impl(void)
{
    RECT screen = {0, 0, 640, 480};
    ClearImage(&screen, 0, 0, 0);
    bgm_fade_out();
    u8* pages[3];
    for (int i = 0; i < 3; i++)
        pages[i] = tim_bin_picture_keep(kPageEntries[i], 320, 242);
    tim_bin_picture_upload(kTileEntry, 320, 0, 320, 240);
    tim_bin_picture_upload(kShadeEntry, 384, 0, 320, 241);
    bgm_select_slot(1);
    bgm_play();

    Scene scene;
    build_scene(scene);
    u8* blank = make_blank_page();
    u32* page1 = reinterpret_cast<u32*>(pages[2]);
    u32* page2 = reinterpret_cast<u32*>(pages[0]);
    u32* page3 = reinterpret_cast<u32*>(pages[1]);
    for (int f = 0; f < kFrames; f++) {
        DrawSync(0);
        gfx_frame_begin();
        credits_upload_scroll(f, reinterpret_cast<u32*>(blank), page1, page2, page3);
        GsOT* ot = gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index));
        for (Quad& tile : scene.tiles) {
            set_tile_u(tile, 64 * (f % 4));
            GsSortPolyPrim(tile.bytes, ot, 3);
        }
        GsSortPolyPrim(scene.shade.bytes, ot, 0);
        GsSortPolyPrim(scene.scroll_right.bytes, ot, 1);
        GsSortPolyPrim(scene.scroll_left.bytes, ot, 1);
        VSync(0);
        ResetGraph(1);
        GsSwapDispBuff();
        GsSortClear(0, 0, 0, ot);
        GsDrawOt(ot);
    }
    DrawSync(0);
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    bgm_fade_out();
    ClearImage(&screen, 0, 0, 0);
    DrawSync(0);
    bgm_select_slot(0);
    bgm_play();
    heap_free(page1);
    heap_free(page2);
    heap_free(page3);
    heap_free(blank);
}
