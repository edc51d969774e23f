// Polygon sprites. Both rules rewrite the whole packet on every call, so a screen moves
// or turns a picture by changing the description between calls.
#include "game/gfx/poly_sprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/int_wrap.h"
#include "console/geom/geom.h"

namespace {

constexpr u32 kSemiTransparent = 0x40000000u;
constexpr u32 kMirrorU = 0x800000u;
constexpr u32 kMirrorV = 0x400000u;
constexpr int kViewDistance = 350;

// Fields are written by byte offset; copying the bytes needs no alignment and breaks no aliasing
// rule.
template <typename T> void put(PolySprite* s, int offset, T value)
{
    std::memcpy(s->packet + offset, &value, sizeof value);
}

void put_xy(PolySprite* s, int vertex, int x, int y)
{
    // Corners run top left, top right, bottom left, bottom right, eight bytes apart; the four
    // bytes after each hold texture data from fill_common.
    static constexpr int kAt[4] = {16, 24, 32, 40};
    put(s, kAt[vertex], static_cast<s16>(x));
    put(s, kAt[vertex] + 2, static_cast<s16>(y));
}

// Length, colour, code, texture page, colour table and the texture corners.
void fill_common(PolySprite* s)
{
    // Nine words follow, from offset 12 to 47: one of colour and code, then a position and a
    // texture word for each of the four corners.
    put<u16>(s, 8, 9);
    s->packet[12] = s->r;
    s->packet[13] = s->g;
    s->packet[14] = s->b;
    s->packet[15] = (s->attribute & kSemiTransparent) ? 0x2E : 0x2C;
    put(s, 22, s->clut);
    put(s, 30, s->tpage);
    // The far texel is inclusive: u 0 and w 16 give 0 and 15. Mirroring swaps these ends and
    // leaves the corners on screen alone.
    u8 u0 = s->u, u1 = static_cast<u8>(s->u + s->w - 1);
    u8 v0 = s->v, v1 = static_cast<u8>(s->v + s->h - 1);
    if (s->attribute & kMirrorU)
        std::swap(u0, u1);
    if (s->attribute & kMirrorV)
        std::swap(v0, v1);
    const u8 uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
    static constexpr int kAt[4] = {20, 28, 36, 44};
    for (int k = 0; k < 4; k++) {
        s->packet[kAt[k]] = uv[k][0];
        s->packet[kAt[k] + 1] = uv[k][1];
    }
}

// A 32-bit product as the console's multiply leaves it in its low word.
s32 product32(s32 a, s32 b) { return base_wrap32(int64_t {a} * b); }

} // namespace

void poly_sprite_fill_flat(PolySprite* s)
{
    fill_common(s);
    put_xy(s, 0, s->x, s->y);
    put_xy(s, 1, s->x + s->w, s->y);
    put_xy(s, 2, s->x, s->y + s->h);
    put_xy(s, 3, s->x + s->w, s->y + s->h);
}

void sprite_sort_poly(PolySprite* s, GsOT* ot, int position)
{
    poly_sprite_fill_flat(s);
    GsSortPolyPrim(s->packet, ot, static_cast<u16>(position));
}

void sprite_sort_rotated(PolySprite* s, GsOT* ot, int position)
{
    fill_common(s);
    // Halving drops an odd pixel: a width of 15 gives 7, so the turned picture spans 14 at scale
    // 1.0.
    const s16 hw = static_cast<s16>(static_cast<s16>(s->w) / 2);
    const s16 hh = static_cast<s16>(static_cast<s16>(s->h) / 2);
    const s32 cx = s->x + hw, cy = s->y + hh;
    // SetRotMatrix replaces the shared rotation matrix, so the caller's is saved here and restored
    // after the last corner is turned.
    PushMatrix();
    MATRIX m;
    RotMatrix(&s->rotation, &m);
    SetRotMatrix(&m);
    const s32 sw = (-hw * s->scalex) / kScaleOne, sh = (-hh * s->scaley) / kScaleOne;
    const s32 corners[4][2] = {{sw, sh}, {-sw, sh}, {sw, -sh}, {-sw, -sh}};
    VECTOR turned[4];
    for (int k = 0; k < 4; k++) {
        VECTOR in = {corners[k][0], corners[k][1], 0, 0};
        ApplyRotMatrixLV(&in, &turned[k]);
    }
    s32 zmin = turned[0].vz;
    for (const VECTOR& t : turned)
        zmin = std::min(zmin, t.vz);
    // The depth below is vz + d, at least 350, so the division never meets zero. With zmin -8, d
    // is 358: a vx of 100 becomes 102 at the nearest corner (depth 350) and 97 at vz 8 (depth
    // 366).
    const s32 d = kViewDistance + std::abs(zmin);
    for (int k = 0; k < 4; k++) {
        const s32 depth = turned[k].vz + d;
        put_xy(s, k, cx + product32(turned[k].vx, d) / depth, cy + product32(turned[k].vy, d) / depth);
    }
    PopMatrix();
    GsSortPolyPrim(s->packet, ot, static_cast<u16>(position));
}
