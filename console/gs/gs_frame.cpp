// Display buffers and the frame: two drawing buffers in VRAM, origin, clip and drawing
// offset, and GsSwapDispBuff, where every game frame ends.
#include "base/log.h"
#include "console/geom/geom.h"
#include "console/gpu/backend.h"
#include "console/gs/gs_internal.h"
#include "console/gs/hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

GsScreen g_gs_screen;
GsArena g_gs_arena;

static GsNeighbours s_neighbours;

// The table is copied, and null clears all hooks; the callers below test each hook before using
// it.
void GsSetNeighbours(const GsNeighbours* neighbours) { s_neighbours = neighbours ? *neighbours : GsNeighbours {}; }

const GsNeighbours* GsGetNeighbours(void) { return &s_neighbours; }

void gs_message(const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut off.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    vorl_log(LogLevel::kWarning, "libgs: %s", message);
}

bool gs_in_arena(const void* p, uint64_t bytes)
{
    if (!g_gs_arena.base)
        return false;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = reinterpret_cast<uintptr_t>(g_gs_arena.base);
    // Comparing remainders avoids the overflow that p + bytes could cause. With base 0x1000 and
    // size 0x100, p = 0x10F0 leaves 16 bytes, so 16 fits and 17 does not.
    return a >= base && a - base <= g_gs_arena.size && bytes <= g_gs_arena.size - (a - base);
}

void GsSetArenaBase(void* base, uint64_t size, uint32_t console_base)
{
    g_gs_arena.base = static_cast<uint8_t*>(base);
    g_gs_arena.size = base ? size : 0;
    g_gs_arena.console_base = console_base;
}

uint32_t GsGetFrameCounter(void) { return g_gs_screen.frame_counter; }
uint32_t GsGetSwapCount(void) { return g_gs_screen.swap_count; }
void GsSetFrameCounter(uint32_t value) { g_gs_screen.frame_counter = value; }
void GsSetSwapCount(uint32_t value) { g_gs_screen.swap_count = value; }
DRAWENV* GsGetDrawEnv(void) { return &g_gs_screen.draw_env; }
DISPENV* GsGetDispEnv(void) { return &g_gs_screen.disp_env; }

void GsGetGteOffset(int16_t* x, int16_t* y)
{
    *x = g_gs_screen.gte_ofs_x;
    *y = g_gs_screen.gte_ofs_y;
}

static void set_resolution(uint16_t x_res, uint16_t y_res, uint16_t flags)
{
    GsScreen& s = g_gs_screen;
    // Keeps bit 2 alone, so the mode is 4 or 0, the two cases of GsApplyDrawOffset.
    s.offset_mode = flags & 4;
    s.x_res = x_res;
    s.y_res = y_res;
    s.origin_x = s.origin_y = 0;
    s.clip = {0, 0, static_cast<int16_t>(x_res), static_cast<int16_t>(y_res)};
    // Counting starts at 1 because a coordinate flag of 0 means changed in GsGetLw.
    s.frame_counter = 1;
}

// The clip rectangle moved onto the active buffer.
static void put_clip(void)
{
    GsScreen& s = g_gs_screen;
    s.draw_env.clip = {gs_add16(s.clip.x, s.buffer_x[s.active]), gs_add16(s.clip.y, s.buffer_y[s.active]), s.clip.w,
                       s.clip.h};
    PutDrawEnv(&s.draw_env);
}

void GsInitGraph(uint16_t x_res, uint16_t y_res, uint16_t flags, uint16_t dither, uint16_t vram_mode)
{
    GsScreen& s = g_gs_screen;
    if (s_neighbours.depth_switch)
        s_neighbours.depth_switch(0);
    ResetGraph((flags & 0x30) == 0x30 ? 3 : 0);
    // Both environments are cleared before any field is set, so whatever is not assigned below
    // stays 0.
    memset(&s.draw_env, 0, sizeof s.draw_env);
    memset(&s.disp_env, 0, sizeof s.disp_env);
    // Drawing into the displayed area is allowed up to 288 lines: 240 sets the flag, 480 clears
    // it.
    s.draw_env.dfe = y_res <= 288;
    s.draw_env.dtd = static_cast<uint8_t>(dither);
    s.disp_env.isinter = flags & 1;
    s.disp_env.isrgb24 = static_cast<uint8_t>(vram_mode);
    s.disp_env.disp = {0, 0, static_cast<int16_t>(x_res), static_cast<int16_t>(y_res)};
    set_resolution(x_res, y_res, flags);
    GsInitMatrices(x_res, y_res);
    PutDrawEnv(&s.draw_env);
    PutDispEnv(&s.disp_env);
    InitGeom();
    SetFarColor(0, 0, 0);
    // The GTE offset and its copy in gte_ofs start equal; the GsApplyDrawOffset call at the end
    // then sets them for the chosen mode.
    SetGeomOffset(0, 0);
    s.gte_ofs_x = s.gte_ofs_y = 0;
    // put_clip, GsSyncDisplayArea and GsApplyDrawOffset all read the active index, so it is set
    // before them.
    s.active = 0;
    gs_select_first_area();
    put_clip();
    GsSyncDisplayArea();
    GsApplyDrawOffset();
}

// Changes the resolution without resetting the GPU or the GTE, and puts no environment itself. The
// active buffer and its position stay, and the new clip and the zeroed origin take effect at the
// next apply call or swap.
void GsInitGraph2(uint16_t x_res, uint16_t y_res, uint16_t flags, uint16_t dither, uint16_t vram_mode)
{
    GsScreen& s = g_gs_screen;
    s.disp_env.isinter = flags & 1;
    s.draw_env.dfe = y_res <= 288;
    s.disp_env.isrgb24 = static_cast<uint8_t>(vram_mode);
    set_resolution(x_res, y_res, flags);
    s.disp_env.disp.w = static_cast<int16_t>(x_res);
    s.disp_env.disp.h = static_cast<int16_t>(y_res);
    s.draw_env.tpage = 0;
    s.draw_env.dtd = static_cast<uint8_t>(dither);
    s.draw_env.isbg = 0;
    GsInitMatrices(x_res, y_res);
}

void GsDefDispBuff(int16_t x0, int16_t y0, int16_t x1, int16_t y1)
{
    // The positions are only stored; GsApplyDrawClip, GsApplyDrawOffset or the next swap brings
    // them into use.
    g_gs_screen.buffer_x[0] = x0;
    g_gs_screen.buffer_y[0] = y0;
    g_gs_screen.buffer_x[1] = x1;
    g_gs_screen.buffer_y[1] = y1;
}

void GsDefDispBuffTwin(int16_t x0, int16_t y0, int16_t x1, int16_t y1) { GsDefDispBuff(x0, y0, x1, y1); }

int GsGetActiveBuff(void) { return g_gs_screen.active; }

void GsSetOrign(int16_t x, int16_t y)
{
    // Takes effect when GsApplyDrawOffset next runs, either directly or through a swap.
    g_gs_screen.origin_x = x;
    g_gs_screen.origin_y = y;
}

void GsSetOrignTwin(int16_t x, int16_t y) { GsSetOrign(x, y); }

// Both display environments of the GPU library follow the active buffer at once, without
// PutDispEnv's double-buffer comparison: the host shows the buffer being drawn.
void GsSyncDisplayArea(void)
{
    GsScreen& s = g_gs_screen;
    // A copy is changed, so s.disp_env keeps the area that GsSwapDispBuff last gave it.
    DISPENV d = s.disp_env;
    d.disp = {s.buffer_x[s.active], s.buffer_y[s.active], static_cast<int16_t>(s.x_res), static_cast<int16_t>(s.y_res)};
    // PutDispEnv always leaves the last-put environment equal to d; the current one is
    // then set directly.
    PutDispEnv(&d);
    *GPU_CurrentDispEnv() = d;
}

void GsApplyDrawOffset(void)
{
    GsScreen& s = g_gs_screen;
    // Origin (160, 120) with the active buffer at (0, 240) gives the offset (160, 360).
    int16_t x = gs_add16(s.origin_x, s.buffer_x[s.active]);
    int16_t y = gs_add16(s.origin_y, s.buffer_y[s.active]);
    // The offset must be added once only. In mode 4 the GPU adds it to each packet, so gte_ofs is
    // zero and the 2D sorts add nothing; otherwise the GTE adds it to projected points and the 2D
    // sorts add gte_ofs themselves.
    if (s.offset_mode == 4) {
        s.draw_env.ofs[0] = x;
        s.draw_env.ofs[1] = y;
        s.gte_ofs_x = s.gte_ofs_y = 0;
        PutDrawEnv(&s.draw_env);
    } else {
        s.gte_ofs_x = x;
        s.gte_ofs_y = y;
        SetGeomOffset(x, y);
    }
    GsSyncDisplayArea();
}

void GsApplyDrawClip(void)
{
    put_clip();
    GsSyncDisplayArea();
}

void GsSwapDispBuff(void)
{
    GsScreen& s = g_gs_screen;
    const GpuBackend* backend = GPU_Backend();
    GsEndedSceneCount ended = s_neighbours.ended_scene_count;
    // An unchanged count means no scene has ended since the last swap, so one is begun for
    // EndScene to close.
    if (ended && ended() == s.scenes_at_swap)
        backend->BeginScene();
    backend->EndScene();
    s.swap_count++;
    // Read again after EndScene, so that this frame's own scene is not taken for one of the next
    // frame.
    if (ended)
        s.scenes_at_swap = ended();
    // This must come before active flips: the buffer just drawn is the one to show.
    s.disp_env.disp = {s.buffer_x[s.active], s.buffer_y[s.active], static_cast<int16_t>(s.x_res),
                       static_cast<int16_t>(s.y_res)};
    PutDispEnv(&s.disp_env);
    SetDispMask(1);
    // The counter skips 0 when it wraps, since a coordinate stamped 0 would count as changed.
    if (++s.frame_counter == 0)
        s.frame_counter = 1;
    // From here on the other buffer is drawn, so clip, display area and offset are all worked out
    // again for it.
    s.active ^= 1;
    put_clip();
    GsSyncDisplayArea();
    GsApplyDrawOffset();
}
