// The world-to-screen matrix from a view point, a reference point and a twist.
#include "base/int_wrap.h"
#include "console/geom/geom.h"
#include "console/gs/gs_internal.h"

#include <algorithm>
#include <cstdlib>

// Largest r with r * r <= x, bit by bit.
uint64_t gs_isqrt(uint64_t x)
{
    uint64_t result = 0;
    // Starts at the largest power of four in 64 bits and settles one result bit per round. For x =
    // 10 the first bit is 4: result becomes 4 with 6 left, then 2 + 1 = 3 with 1 left.
    uint64_t bit = uint64_t {1} << 62;
    while (bit > x)
        bit >>= 2;
    while (bit) {
        if (x >= result + bit) {
            x -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

namespace {

int bit_length(uint64_t v)
{
    int n = 0;
    for (; v; v >>= 1)
        n++;
    return n;
}

// m := m x f, saturated.
void multiply(MATRIX* m, const int32_t f[3][3])
{
    int32_t w[3][3];
    gs_widen(m->m, w);
    gs_rotation_product(w, f, m->m);
}

// The inverse of a rigid matrix: transposed rotation, translation -(R^T t) >> 12.
MATRIX rigid_inverse(const MATRIX& w)
{
    MATRIX inv = MATRIX {};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            inv.m[i][j] = w.m[j][i];
    for (int i = 0; i < 3; i++) {
        int64_t sum = int64_t {inv.m[i][0]} * w.t[0] + int64_t {inv.m[i][1]} * w.t[1] + int64_t {inv.m[i][2]} * w.t[2];
        inv.t[i] = base_wrap32(-sum >> 12);
    }
    return inv;
}

} // namespace

int GsSetRefView2(GsRVIEW2* v)
{
    MATRIX m = g_gs_matrices.aspect;
    if (v->rz != 0) {
        // A full turn is 4096 for rcos and rsin, so rz counts 4096ths of a degree: 368640 (90
        // degrees) gives -1024.
        int32_t a = -(v->rz / 360);
        int32_t c = rcos(a), s = rsin(a);
        const int32_t rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 4096}};
        multiply(&m, rz);
    }
    int64_t p[6] = {v->vpx, v->vpy, v->vpz, v->vrx, v->vry, v->vrz};
    uint64_t largest = 0;
    for (int64_t c : p)
        largest = std::max<uint64_t>(largest, static_cast<uint64_t>(std::llabs(c)));
    int bits = bit_length(largest);
    // One common shift keeps the direction while bounding the squares and products below. A
    // largest value of 100000 has 17 bits, so all six shift by 2.
    if (bits > 15)
        for (int64_t& c : p)
            c >>= bits - 15;
    int64_t dx = p[3] - p[0], dy = p[4] - p[1], dz = p[5] - p[2];
    uint64_t sum = static_cast<uint64_t>(dx * dx + dy * dy + dz * dz);
    int64_t len = static_cast<int64_t>(gs_isqrt(sum));
    // With no direction to look in, world_screen keeps its former value.
    if (sum == 0 || len == 0)
        return 1;
    int64_t h = static_cast<int64_t>(gs_isqrt(static_cast<uint64_t>(dx * dx + dz * dz)));
    // Cosine and sine with 4096 as one: dx 0, dy 3, dz 4 give len 5, h 4, c 3276 and s 2457.
    int32_t c = static_cast<int32_t>(h * 4096 / len), s = static_cast<int32_t>(dy * 4096 / len);
    const int32_t elevation[3][3] = {{4096, 0, 0}, {0, c, -s}, {0, s, c}};
    multiply(&m, elevation);
    // Looking straight up or down leaves no azimuth, and h would divide by zero.
    if (h != 0) {
        s = static_cast<int32_t>(dx * 4096 / h);
        c = static_cast<int32_t>(dz * 4096 / h);
        const int32_t azimuth[3][3] = {{c, 0, -s}, {0, 4096, 0}, {s, 0, c}};
        multiply(&m, azimuth);
    }
    // Uses the unshifted view point, since the translation needs real distances.
    const int64_t view[3] = {v->vpx, v->vpy, v->vpz};
    for (int i = 0; i < 3; i++) {
        int64_t sum3 = m.m[i][0] * view[0] + m.m[i][1] * view[1] + m.m[i][2] * view[2];
        m.t[i] = base_wrap32(-sum3 >> 12);
    }
    if (v->super) {
        MATRIX w;
        GsGetLw(v->super, &w);
        MATRIX inverse = rigid_inverse(w);
        // The product lands in inverse, which is why it is copied back to m.
        GsMatrixCompose(&m, &inverse);
        m = inverse;
    }
    g_gs_matrices.world_screen = m;
    return 0;
}
