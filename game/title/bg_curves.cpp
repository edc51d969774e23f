// The sixteen blue trails that loop behind the title screen's intro. Each is a closed cubic
// Bezier loop about its own origin, stepped four times a frame into a ring of points whose
// newest 128 are drawn as Gouraud lines fading from blue to black. Every block is taken at
// init, so a frame allocates nothing; a block the heap could not give leaves its curve out.
#include "base/log.h"
#include "game/title/bg_curves.h"

#include <cmath>
#include <cstdio>

#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/system/random.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kCurves = 16;
constexpr int kRingPoints = 256;
constexpr u16 kRingFull = 255;
constexpr u16 kDrawnPoints = 128;
constexpr u32 kLineBlock = 128 * 20;
constexpr u32 kRingBlock = kRingPoints * 8;
constexpr u32 kPolylineBlock = kRingPoints * 8;
constexpr u16 kLinePriority = 4;

struct Control {
    s32 c0, c1, c2, c3;
};

struct Origin {
    u16 x, y;
};

bool valid(s32 i) { return i >= 0 && i < kCurves; }
Control& control(int i) { return game_ptr<Control>(VAR_g_bg_curve_ctrl)[i]; }
Origin& origin(int i) { return game_ptr<Origin>(VAR_g_bg_curve_origin)[i]; }
u16& param(int i) { return game_ptr<u16>(VAR_g_bg_curve_t)[i]; }
u16& mirror(int i) { return game_ptr<u16>(VAR_g_bg_curve_mirror)[i]; }
u16& head(int i) { return game_ptr<u16>(VAR_g_bg_curve_head)[i]; }
u16& length(int i) { return game_ptr<u16>(VAR_g_bg_curve_len)[i]; }
u16& polyline_length() { return game_var<u16>(VAR_g_bg_curve_polyline_len); }

// Copies the newest points of curve i's ring into the polyline, newest first.
void gather_newest(int i)
{
    polyline_length() = 0;
    const s32* ring = g_bg_curve_history[i];
    const u16 len = length(i) < kRingFull ? length(i) : kRingFull;
    if (len == 0 || ring == nullptr || g_bg_curve_polyline == nullptr)
        return;
    const u16 n = len < kDrawnPoints ? len : kDrawnPoints;
    int at = head(i) & (kRingPoints - 1);
    for (int k = 0; k < n; k++) {
        at = (at + kRingPoints - 1) & (kRingPoints - 1);
        g_bg_curve_polyline[2 * k] = ring[2 * at];
        g_bg_curve_polyline[2 * k + 1] = ring[2 * at + 1];
    }
    polyline_length() = n;
}

} // namespace

void bg_curves_init_impl(void)
{
    g_bg_curve_polyline = static_cast<s32*>(heap_alloc(kPolylineBlock));
    bool short_of_heap = g_bg_curve_polyline == nullptr;
    for (int i = 0; i < kCurves; i++) {
        g_bg_curve_lines[i] = static_cast<GsGLINE*>(heap_alloc(kLineBlock));
        g_bg_curve_history[i] = static_cast<s32*>(heap_alloc(kRingBlock));
        short_of_heap |= g_bg_curve_lines[i] == nullptr || g_bg_curve_history[i] == nullptr;
        head(i) = 0;
        length(i) = 0;
        mirror(i) = static_cast<u16>(i & 1);
        origin(i).x = static_cast<u16>(game_rand() % 20 + 150);
        origin(i).y = static_cast<u16>(game_rand() % 20 + 90);
        param(i) = static_cast<u16>(16 * i);
        bg_curve_randomize(i, mirror(i));
    }
    if (short_of_heap)
        vorl_say(stdout, "[vorl] no heap room for all of the title's background curves: some are not drawn\n");
}

void bg_curve_randomize_impl(s32 i, s32 mirrored)
{
    if (!valid(i))
        return;
    Control& c = control(i);
    c.c0 = game_rand() % 480;
    c.c1 = game_rand() % 360;
    c.c2 = game_rand() % 480;
    c.c3 = -(game_rand() % 360);
    if (mirrored != 0)
        c.c0 = -c.c0;
}

void bg_curve_step_impl(s32 i)
{
    if (!valid(i) || g_bg_curve_history[i] == nullptr)
        return;
    const s32 t = param(i) & 0xFF; // a parameter patched past the loop stays on it
    const s32 l = (t * (((256 - t) * (256 - t)) >> 8)) >> 8;
    const s32 m = (((t * t) >> 8) * (256 - t)) >> 8;
    const Control& c = control(i);
    const int at = head(i) & (kRingPoints - 1);
    g_bg_curve_history[i][2 * at] = ((c.c2 * l + c.c0 * m) >> 8) + origin(i).x;
    g_bg_curve_history[i][2 * at + 1] = ((c.c3 * l + c.c1 * m) >> 8) + origin(i).y;
    head(i) = static_cast<u16>((at + 1) & (kRingPoints - 1));
    if (length(i) <= kRingFull - 1)
        length(i)++;
}

void bg_curves_update_impl(void)
{
    for (int pass = 0; pass < 4; pass++) {
        for (int i = 0; i < kCurves; i++) {
            if (param(i) == 0) {
                mirror(i) = static_cast<u16>(1 - mirror(i));
                bg_curve_randomize(i, mirror(i));
            }
            bg_curve_step(i);
            param(i) = static_cast<u16>(param(i) + 1 == 256 ? 0 : param(i) + 1);
        }
    }
    for (int i = 0; i < kCurves; i++) {
        gather_newest(i);
        bg_curve_draw(i);
    }
}

void bg_curve_draw_impl(s32 i)
{
    if (!valid(i) || g_bg_curve_lines[i] == nullptr || g_bg_curve_polyline == nullptr)
        return;
    // The line block holds 128 records, so at most 129 points are drawn whatever the count says.
    const int n = polyline_length() < kDrawnPoints + 1 ? polyline_length() : kDrawnPoints + 1;
    GsOT* ot = gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index));
    const s32* p = g_bg_curve_polyline;
    for (int k = 0; k < n - 1; k++) {
        GsGLINE& line = g_bg_curve_lines[i][k];
        line.attribute = 0;
        line.x0 = static_cast<s16>(p[2 * (k + 1)]);
        line.y0 = static_cast<s16>(p[2 * (k + 1) + 1]);
        line.x1 = static_cast<s16>(p[2 * k]);
        line.y1 = static_cast<s16>(p[2 * k + 1]);
        line.r0 = line.g0 = line.r1 = line.g1 = 0;
        line.b0 = static_cast<u8>((128 - k) * 100 / 128);
        line.b1 = static_cast<u8>((127 - k) * 100 / 128);
        GsSortGLine(&line, ot, kLinePriority);
    }
}

void bg_curves_free_impl(void)
{
    for (int i = 0; i < kCurves; i++) {
        heap_free(g_bg_curve_lines[i]);
        heap_free(g_bg_curve_history[i]);
        g_bg_curve_lines[i] = nullptr;
        g_bg_curve_history[i] = nullptr;
    }
    heap_free(g_bg_curve_polyline);
    g_bg_curve_polyline = nullptr;
}

namespace {

// Truncation toward zero; a value past s32 (or not a number) gives the nearer end (or 0)
// instead of undefined behaviour.
s32 truncate_to_s32(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v < -2147483648.0f)
        return INT32_MIN;
    return static_cast<s32>(v);
}

} // namespace

s32 curve_lookup_linear(u32 x, const LookupPoint* points, u32 count)
{
    if (points == nullptr || count < 2)
        return 0;
    const float X = static_cast<float>(x);
    if (points[0].x >= X)
        return truncate_to_s32(points[0].y);
    if (X >= points[count - 1].x)
        return truncate_to_s32(points[count - 1].y);
    u32 i = 1;
    while (i < count - 1 && !(points[i].x > X))
        i++;
    const float f = (X - points[i - 1].x) / (points[i].x - points[i - 1].x);
    return truncate_to_s32((1.0f - f) * points[i - 1].y + f * points[i].y);
}
