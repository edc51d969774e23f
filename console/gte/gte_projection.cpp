// Perspective transformation of a vertex (RTPS, RTPT) and the depth cue that follows it.
#include "console/gte/gte.h"
#include "console/gte/gte_internal.h"
#include "console/gte/projection_note.h"

namespace {

void push_depth(int32_t sz3)
{
    uint32_t* d = g_gte.data;
    gte_set_lo16(d[GTE_SZ0], gte_lo16(d[GTE_SZ1]));
    gte_set_lo16(d[GTE_SZ1], gte_lo16(d[GTE_SZ2]));
    gte_set_lo16(d[GTE_SZ2], gte_lo16(d[GTE_SZ3]));
    gte_set_lo16(d[GTE_SZ3], sz3);
}

// One screen coordinate: only the FLAG bits of the MAC0 check remain, the shift is taken on
// the exact sum.
int32_t screen_coordinate(int32_t offset, int32_t ir, uint32_t q, uint32_t saturation_bit)
{
    int64_t sum = int64_t {offset} + int64_t {ir} * int64_t {q};
    gte_mac0_check(sum);
    return gte_clamp_flag(sum >> 16, -0x400, 0x3FF, saturation_bit);
}

} // namespace

uint32_t GTE_ProjectVertex(int n)
{
    int32_t rt[9];
    int32_t v[3];
    gte_load_matrix(GTE_RT11RT12, rt);
    gte_load_vertex(n, v);
    const uint32_t* c = g_gte.ctrl;

    int64_t sum[3];
    for (int i = 0; i < 3; ++i) {
        sum[i] = gte_shl(static_cast<int32_t>(c[GTE_TRX + i]), 12) + int64_t {rt[3 * i]} * v[0] +
            int64_t {rt[3 * i + 1]} * v[1] + int64_t {rt[3 * i + 2]} * v[2];
    }
    int32_t mac1 = gte_mac_check(1, sum[0]);
    int32_t mac2 = gte_mac_check(2, sum[1]);
    int32_t mac3 = gte_mac_check(3, sum[2]);
    gte_set_mac(1, mac1);
    gte_set_mac(2, mac2);
    gte_set_mac(3, mac3);
    gte_set_ir(1, gte_ir_saturate(1, mac1));
    gte_set_ir(2, gte_ir_saturate(2, mac2));

    // IR3 is clamped by lm but flagged by the unshifted depth, whatever sf and lm are.
    int64_t z = sum[2] >> 12;
    int32_t ir3_low = g_gte.lm ? 0 : -0x8000;
    gte_set_ir(3, mac3 < ir3_low ? ir3_low : (mac3 > 0x7FFF ? 0x7FFF : mac3));
    if (z < -0x8000 || z > 0x7FFF)
        gte_flag(gte_ir_bit(3));

    int32_t sz3 = gte_depth_saturate(z);
    push_depth(sz3);

    int overflow = 0;
    uint32_t q = GTE_Divide(c[GTE_H], static_cast<uint32_t>(sz3), &overflow);
    if (overflow)
        gte_flag(0x80020000u);

    int32_t ofx = static_cast<int32_t>(c[GTE_OFX]);
    int32_t ofy = static_cast<int32_t>(c[GTE_OFY]);
    int32_t sx = screen_coordinate(ofx, gte_ir(1), q, 1u << 14);
    int32_t sy = screen_coordinate(ofy, gte_ir(2), q, 1u << 13);
    uint32_t* d = g_gte.data;
    d[GTE_SXY0] = d[GTE_SXY1];
    d[GTE_SXY1] = d[GTE_SXY2];
    d[GTE_SXY2] = gte_pack16(sx, sy);

    GTE_NoteProjection(sx, sy, v[0], v[1], v[2]);
    return q;
}

void GTE_DepthCue(uint32_t q)
{
    int64_t sum =
        int64_t {static_cast<int32_t>(g_gte.ctrl[GTE_DQB])} + int64_t {gte_lo16(g_gte.ctrl[GTE_DQA])} * int64_t {q};
    g_gte.data[GTE_MAC0] = static_cast<uint32_t>(gte_mac0_check(sum));
    gte_set_ir(0, gte_ir0_saturate(sum >> 12));
}
