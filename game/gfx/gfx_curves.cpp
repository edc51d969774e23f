// Vertex morphs (a fixed step per vertex and frame), Bézier curves in Bernstein form, and
// the screen-edge test the scenes use to drop what moved out of sight.
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_variables.gen.h"

namespace {

SVECTOR* morph_deltas() { return game_ptr<SVECTOR>(VAR_g_interp_deltas); }
s32& morph_steps_left() { return game_var<s32>(VAR_g_interp_steps_left); }
s32& morph_count() { return game_var<s32>(VAR_g_interp_count); }

s16 delta_of(s16 target, s16 current, int frames) { return static_cast<s16>((target - current) / frames); }

s16 add16(s16 a, s16 b) { return static_cast<s16>(static_cast<u16>(a) + static_cast<u16>(b)); }

double power(double x, int n)
{
    double p = 1.0;
    for (int i = 0; i < n; i++)
        p *= x;
    return p;
}

} // namespace

void morph_start(const SVECTOR* target, const SVECTOR* current, int frames, int count)
{
    if (count > kMorphVertices)
        count = kMorphVertices;
    // A morph of no frames is taken as one of a single frame rather than divided by zero.
    const int divisor = frames > 0 ? frames : 1;
    SVECTOR* deltas = morph_deltas();
    for (int i = 0; i < count; i++) {
        deltas[i].vx = delta_of(target[i].vx, current[i].vx, divisor);
        deltas[i].vy = delta_of(target[i].vy, current[i].vy, divisor);
        deltas[i].vz = delta_of(target[i].vz, current[i].vz, divisor);
    }
    morph_steps_left() = frames;
    morph_count() = count;
}

void morph_step(SVECTOR* vertices)
{
    int count = morph_count();
    if (count > kMorphVertices)
        count = kMorphVertices;
    const SVECTOR* deltas = morph_deltas();
    for (int i = 0; i < count; i++) {
        vertices[i].vx = add16(vertices[i].vx, deltas[i].vx);
        vertices[i].vy = add16(vertices[i].vy, deltas[i].vy);
        vertices[i].vz = add16(vertices[i].vz, deltas[i].vz);
    }
    console_add(morph_steps_left(), -1);
}

void bezier_weight_points(int n, const CurvePoint* in, CurvePoint* out)
{
    // C(n - 1, k) in integers: each step's product divides exactly.
    long long c = 1;
    for (int k = 0; k < n; k++) {
        out[k] = {in[k].x * static_cast<double>(c), in[k].y * static_cast<double>(c), in[k].z * static_cast<double>(c)};
        c = c * (n - 1 - k) / (k + 1);
    }
}

void bezier_eval(int n, const CurvePoint* points, CurvePoint* out, double t)
{
    CurvePoint sum = {0.0, 0.0, 0.0};
    for (int k = 0; k < n; k++) {
        const double w = power(t, k) * power(1.0 - t, n - 1 - k);
        sum.x += points[k].x * w;
        sum.y += points[k].y * w;
        sum.z += points[k].z * w;
    }
    *out = sum;
}

int screen_point_outside(const ScreenPoint* point, int margin)
{
    return point->x <= -margin || point->x > 319 + margin || point->y <= -margin || point->y > 239 + margin;
}
