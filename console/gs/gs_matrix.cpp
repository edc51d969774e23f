// Matrix arithmetic of the graphics library: 16-bit elements, 64-bit sums, rotation
// elements saturated to 16 bits, translations summed in 32 bits without clamping.
#include "base/int_wrap.h"
#include "base/saturate.h"
#include "console/gs/gs_internal.h"

#include <algorithm>

namespace {

// (a.m x v) >> 12 for a 32-bit vector, without clamping.
void rotate_vector(const int16_t m[3][3], const int32_t v[3], int32_t out[3])
{
    for (int i = 0; i < 3; i++) {
        int64_t sum = int64_t {m[i][0]} * v[0] + int64_t {m[i][1]} * v[1] + int64_t {m[i][2]} * v[2];
        // The shift rounds down, so a sum of -1 gives -1 and not 0. An element of 2048 is one
        // half: 2048 * 100 >> 12 = 50.
        out[i] = base_wrap32(sum >> 12);
    }
}

} // namespace

void gs_rotation_product(const int32_t a[3][3], const int32_t b[3][3], int16_t out[3][3])
{
    // The result is built aside, so no input is overwritten while it is still being read.
    int16_t r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = base_clamp16(
                (int64_t {a[i][0]} * b[0][j] + int64_t {a[i][1]} * b[1][j] + int64_t {a[i][2]} * b[2][j]) >> 12);
    std::copy(&r[0][0], &r[0][0] + 9, &out[0][0]);
}

void gs_widen(const int16_t m[3][3], int32_t out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = m[i][j];
}

void GsMatrixIdentity(MATRIX* m)
{
    *m = MATRIX {};
    m->m[0][0] = m->m[1][1] = m->m[2][2] = 4096;
}

// Writes only the nine rotation elements; the translation and pad of out stay as the caller left
// them. Both inputs are widened into copies first, so out may be a or b.
void GsMatrixMul(const MATRIX* a, const MATRIX* b, MATRIX* out)
{
    int32_t wa[3][3], wb[3][3];
    gs_widen(a->m, wa);
    gs_widen(b->m, wb);
    gs_rotation_product(wa, wb, out->m);
}

// Applies the rotation part alone, without adding a->t. The vector is read before out is written,
// so both may be the same.
void GsMatrixTransform(const MATRIX* a, const VECTOR* v, VECTOR* out)
{
    int32_t in[3] = {v->vx, v->vy, v->vz}, r[3];
    rotate_vector(a->m, in, r);
    out->vx = r[0];
    out->vy = r[1];
    out->vz = r[2];
}

// Replaces b by a o b, the transform that applies b first and then a. The new translation is b's,
// rotated by a, plus a's own: with an identity rotation, 100 and 5 give 105.
void GsMatrixCompose(const MATRIX* a, MATRIX* b)
{
    MATRIX r;
    GsMatrixMul(a, b, &r);
    int32_t t[3];
    rotate_vector(a->m, b->t, t);
    for (int i = 0; i < 3; i++)
        r.t[i] = base_wrap32(int64_t {t[i]} + a->t[i]);
    r.pad = b->pad;
    *b = r;
}

// The same product, but stored in a and keeping a's pad.
void GsMatrixComposeInPlace(MATRIX* a, const MATRIX* b)
{
    MATRIX r = *b;
    GsMatrixCompose(a, &r);
    r.pad = a->pad;
    *a = r;
}
