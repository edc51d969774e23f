// Rotation matrices from angles (4096 to the turn), in 32-bit fixed point without the GTE.
#include "console/geom/geom.h"
#include "console/geom/geom_gte_io.h"

namespace {

// (a x b + c x d) >> 12 with the console's 32-bit products and sum.
int16_t fx2(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return static_cast<int16_t>(base_wrap32(int64_t {a} * b + int64_t {c} * d) >> 12);
}

int32_t fx(int32_t a, int32_t b) { return base_wrap32(int64_t {a} * b) >> 12; }

// Replaces rows p and q of m by (c x p - s x q, s x p + c x q) >> 12.
void rotate_rows(MATRIX* m, int p, int q, int32_t s, int32_t c)
{
    for (int j = 0; j < 3; ++j) {
        int32_t a = m->m[p][j], b = m->m[q][j];
        m->m[p][j] = fx2(c, a, -s, b);
        m->m[q][j] = fx2(s, a, c, b);
    }
}

} // namespace

MATRIX* RotMatrixX(int32_t r, MATRIX* m)
{
    rotate_rows(m, 1, 2, rsin(r), rcos(r));
    return m;
}

// Y turns the other way round: row 0 = c x row 0 + s x row 2, row 2 = c x row 2 - s x row 0.
MATRIX* RotMatrixY(int32_t r, MATRIX* m)
{
    rotate_rows(m, 0, 2, -rsin(r), rcos(r));
    return m;
}

MATRIX* RotMatrixZ(int32_t r, MATRIX* m)
{
    rotate_rows(m, 0, 1, rsin(r), rcos(r));
    return m;
}

MATRIX* RotMatrix(const SVECTOR* r, MATRIX* m)
{
    int32_t x = r->vx, y = r->vy, z = r->vz;
    int32_t sx = rsin(x), cx = rcos(x), sy = rsin(y), cy = rcos(y), sz = rsin(z), cz = rcos(z);
    int32_t diff = base_wrap32(int64_t {z} - x), sum = base_wrap32(int64_t {z} + x);
    int32_t a = (rcos(diff) - rcos(sum)) / 2;
    int32_t b = (rsin(diff) + rsin(sum)) / 2;
    int32_t c = (rsin(sum) - rsin(diff)) / 2;
    int32_t w = (rcos(diff) + rcos(sum)) / 2;
    m->m[0][0] = static_cast<int16_t>(fx(cy, cz));
    m->m[0][1] = static_cast<int16_t>(-fx(cy, sz));
    m->m[0][2] = static_cast<int16_t>(sy);
    m->m[1][0] = static_cast<int16_t>(b + fx(sy, c));
    m->m[1][1] = static_cast<int16_t>(w - fx(sy, a));
    m->m[1][2] = static_cast<int16_t>(-fx(cy, sx));
    m->m[2][0] = static_cast<int16_t>(a - fx(sy, w));
    m->m[2][1] = static_cast<int16_t>(c + fx(sy, b));
    m->m[2][2] = static_cast<int16_t>(fx(cx, cy));
    return m;
}

MATRIX* RotMatrixYXZ(const SVECTOR* r, MATRIX* m)
{
    int32_t sx = rsin(r->vx), cx = rcos(r->vx), sy = rsin(r->vy), cy = rcos(r->vy);
    int32_t sz = rsin(r->vz), cz = rcos(r->vz);
    int32_t p = fx(sx, sy), q = fx(cy, sx);
    m->m[0][0] = static_cast<int16_t>(fx(cy, cz) + fx(sz, p));
    m->m[0][1] = static_cast<int16_t>(fx(cz, p) - fx(sz, cy));
    m->m[0][2] = static_cast<int16_t>(fx(cx, sy));
    m->m[1][0] = static_cast<int16_t>(fx(sz, cx));
    m->m[1][1] = static_cast<int16_t>(fx(cx, cz));
    m->m[1][2] = static_cast<int16_t>(-sx);
    m->m[2][0] = static_cast<int16_t>(fx(sz, q) - fx(cz, sy));
    m->m[2][1] = static_cast<int16_t>(fx(cz, q) + fx(sz, sy));
    m->m[2][2] = static_cast<int16_t>(fx(cx, cy));
    return m;
}

MATRIX* RotMatrixZYX(const SVECTOR* r, MATRIX* m)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m->m[i][j] = static_cast<int16_t>(i == j ? 4096 : 0);
    }
    RotMatrixX(r->vx, m);
    RotMatrixY(r->vy, m);
    RotMatrixZ(r->vz, m);
    return m;
}
