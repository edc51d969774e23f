// Interpreter of GTE command words: the lighting, colour, depth-cue, matrix and averaging
// commands (the perspective transformation itself lives with the projection).
#include "console/gte/gte.h"
#include "console/gte/gte_internal.h"

namespace {

// Bits 13 to 18 and 23 to 30 of FLAG. GTE_Execute folds these into bit 31; the other saturation
// bits do not count as errors.
constexpr uint32_t kFlagErrorBits = 0x7F87E000u;

// MACi = MAC check of translation_i << 12 + row i of m times v; IRi = IR saturation.
void matrix_times_vector(const int32_t m[9], const int32_t v[3], const int32_t t[3])
{
    int32_t mac[3];
    for (int i = 0; i < 3; ++i) {
        // The translation is shifted by 12 to match the matrix products, whose elements have 4096
        // as one. The 64-bit sum lets the MAC check see an overflow.
        int64_t sum = gte_shl(t[i], 12) + int64_t {m[3 * i]} * v[0] + int64_t {m[3 * i + 1]} * v[1] +
            int64_t {m[3 * i + 2]} * v[2];
        mac[i] = gte_mac_check(i + 1, sum);
    }
    for (int i = 0; i < 3; ++i)
        gte_set_mac_ir(i + 1, mac[i]);
}

void load_control_vector(int base, int32_t t[3])
{
    for (int i = 0; i < 3; ++i)
        t[i] = static_cast<int32_t>(g_gte.ctrl[base + i]);
}

void load_ir_vector(int32_t v[3])
{
    for (int i = 0; i < 3; ++i)
        v[i] = gte_ir(i + 1);
}

// Colour byte i (0 R, 1 G, 2 B, 3 CODE) of a colour register.
int32_t colour_byte(int reg, int i) { return static_cast<int32_t>((g_gte.data[reg] >> (8 * i)) & 0xFFu); }

// First lighting stage: the normal in vector n times the light matrix leaves one intensity per
// light in IR1 to IR3. The stages pass their results on only through the IR and MAC registers, so
// their order matters.
void light_step(int n)
{
    int32_t l[9];
    int32_t v[3];
    const int32_t none[3] = {0, 0, 0};
    gte_load_matrix(GTE_L11L12, l);
    gte_load_vertex(n, v);
    matrix_times_vector(l, v, none);
}

// Takes the light intensities from IR, so it must follow light_step or values the caller placed
// there, and adds the background colour.
void colour_step()
{
    int32_t lc[9];
    int32_t ir[3];
    int32_t bk[3];
    gte_load_matrix(GTE_LR1LR2, lc);
    load_ir_vector(ir);
    load_control_vector(GTE_RBK, bk);
    matrix_times_vector(lc, ir, bk);
}

void colour_multiply()
{
    // The factor 16 gives colours four extra fraction bits. Colour 0x80 under full light (IR 4096)
    // gives 0x800000, which a 12-bit shift makes 0x800 and the push turns back into 0x80.
    for (int i = 0; i < 3; ++i)
        gte_set_mac(i + 1, colour_byte(GTE_RGBC, i) * gte_ir(i + 1) * 16);
}

void shift_macs()
{
    for (int i = 1; i <= 3; ++i)
        gte_set_mac(i, gte_mac(i) >> g_gte.sf);
}

// Blends the MACs toward the far colour by IR0; IR is clamped to signed 16 bits whatever lm.
void depth_cue_step()
{
    int64_t ir0 = gte_ir(0);
    for (int i = 1; i <= 3; ++i) {
        int32_t mac = gte_mac(i);
        // With sf set, IR0 = 0 leaves the MAC as it was and IR0 = 4096 reaches the far colour. The
        // last line applies the shift itself, so commands that use this step must not call
        // shift_macs as well.
        int64_t d = gte_shl(static_cast<int32_t>(g_gte.ctrl[GTE_RFC + i - 1]), 12) - mac;
        gte_mac_overflow(i, d);
        int32_t ir = gte_clamp_flag(d >> g_gte.sf, -0x8000, 0x7FFF, gte_ir_bit(i));
        gte_set_ir(i, ir);
        gte_set_mac(i, base_wrap32((mac + ir0 * ir) >> g_gte.sf));
    }
}

void colour_push()
{
    uint32_t* d = g_gte.data;
    // The code byte comes from RGBC, not from the calculation. The newest colour is in RGB2, and
    // the oldest falls out of the three-entry queue.
    uint32_t colour = gte_colour_saturate(1, gte_mac(1)) | gte_colour_saturate(2, gte_mac(2)) << 8 |
        gte_colour_saturate(3, gte_mac(3)) << 16 | (d[GTE_RGBC] & 0xFF000000u);
    d[GTE_RGB0] = d[GTE_RGB1];
    d[GTE_RGB1] = d[GTE_RGB2];
    d[GTE_RGB2] = colour;
    for (int i = 1; i <= 3; ++i)
        gte_set_ir(i, gte_ir_saturate(i, gte_mac(i)));
}

void normal_colour_depth(int n)
{
    light_step(n);
    colour_step();
    colour_multiply();
    depth_cue_step();
    colour_push();
}

void normal_colour_colour(int n)
{
    light_step(n);
    colour_step();
    colour_multiply();
    shift_macs();
    colour_push();
}

void normal_colour(int n)
{
    light_step(n);
    colour_step();
    colour_push();
}

// MACi = source_i << bits for the three colour channels, then the depth cue and a push.
void depth_cue_colour(int reg)
{
    // Puts the byte on the scale colour_multiply yields under full light: 0x80 becomes 0x800000.
    for (int i = 0; i < 3; ++i)
        gte_set_mac(i + 1, colour_byte(reg, i) << 16);
    depth_cue_step();
    colour_push();
}

void interpolate()
{
    // Multiplying by 4096 puts IR on the same scale as the far colour shifted by 12 in the depth
    // cue.
    for (int i = 1; i <= 3; ++i)
        gte_set_mac(i, gte_ir(i) * 4096);
    depth_cue_step();
    colour_push();
}

void normal_clip()
{
    const uint32_t* d = g_gte.data;
    int64_t sx0 = gte_lo16(d[GTE_SXY0]), sy0 = gte_hi16(d[GTE_SXY0]);
    int64_t sx1 = gte_lo16(d[GTE_SXY1]), sy1 = gte_hi16(d[GTE_SXY1]);
    int64_t sx2 = gte_lo16(d[GTE_SXY2]), sy2 = gte_hi16(d[GTE_SXY2]);
    // Twice the signed area of the screen triangle. Points (0,0), (10,0), (0,10) give 100, the
    // positive sign that sort_polygon keeps; swapping two points gives -100.
    int64_t sum = sx0 * sy1 + sx1 * sy2 + sx2 * sy0 - sx0 * sy2 - sx1 * sy0 - sx2 * sy1;
    gte_set_mac(0, base_wrap32(sum));
}

void outer_product()
{
    // The diagonal of the rotation matrix serves as the first vector of the cross product, the IR
    // registers as the second.
    int64_t rt11 = gte_matrix_element(GTE_RT11RT12, 0);
    int64_t rt22 = gte_matrix_element(GTE_RT11RT12, 4);
    int64_t rt33 = gte_matrix_element(GTE_RT11RT12, 8);
    int64_t ir1 = gte_ir(1), ir2 = gte_ir(2), ir3 = gte_ir(3);
    int32_t mac1 = gte_mac_check(1, ir3 * rt22 - ir2 * rt33);
    int32_t mac2 = gte_mac_check(2, ir1 * rt33 - ir3 * rt11);
    int32_t mac3 = gte_mac_check(3, ir2 * rt11 - ir1 * rt22);
    gte_set_mac_ir(1, mac1);
    gte_set_mac_ir(2, mac2);
    gte_set_mac_ir(3, mac3);
}

void square()
{
    for (int i = 1; i <= 3; ++i) {
        int64_t ir = gte_ir(i);
        gte_set_mac_ir(i, gte_mac_check(i, ir * ir));
    }
}

void average_depth(int zsf_reg, int first_sz)
{
    int64_t total = 0;
    // Runs from first_sz to SZ3, so three depths for AVSZ3 and four for AVSZ4. The scale factor
    // does the division: with 1365, three depths of 300 give 900 * 1365 >> 12 = 299.
    for (int reg = first_sz; reg <= GTE_SZ3; ++reg)
        total += g_gte.data[reg] & 0xFFFFu;
    int64_t sum = gte_lo16(g_gte.ctrl[zsf_reg]) * total;
    gte_set_mac(0, gte_mac0_check(sum));
    gte_set_lo16(g_gte.data[GTE_OTZ], gte_depth_saturate(sum >> 12));
}

void general_interpolation(bool with_base)
{
    int64_t ir0 = gte_ir(0);
    int32_t mac[3];
    for (int i = 1; i <= 3; ++i) {
        // GPL adds to the MACs left by the command before it, shifted up by sf so that they line
        // up with the unshifted product.
        int64_t base = with_base ? gte_shl(gte_mac(i), g_gte.sf) : 0;
        mac[i - 1] = gte_mac_check(i, base + ir0 * gte_ir(i));
    }
    for (int i = 1; i <= 3; ++i)
        gte_set_mac(i, mac[i - 1]);
    colour_push();
}

void select_mvmva_matrix(int mx, int32_t m[9])
{
    if (mx < 3) {
        static const int kBase[3] = {GTE_RT11RT12, GTE_L11L12, GTE_LR1LR2};
        gte_load_matrix(kBase[mx], m);
        return;
    }
    // Selector 3 names no stored matrix; the elements are then put together from the red byte,
    // IR0, RT13 and RT22.
    int32_t r = colour_byte(GTE_RGBC, 0) * 16;
    int32_t rt13 = gte_matrix_element(GTE_RT11RT12, 2);
    int32_t rt22 = gte_matrix_element(GTE_RT11RT12, 4);
    const int32_t rows[9] = {-r, r, gte_ir(0), rt13, rt13, rt13, rt22, rt22, rt22};
    for (int k = 0; k < 9; ++k)
        m[k] = rows[k];
}

// With the far colour as translation only the last two columns reach the MACs; the first
// column and the far colour are evaluated for FLAG alone.
void far_colour_mvmva(const int32_t m[9], const int32_t v[3])
{
    int32_t fc[3];
    load_control_vector(GTE_RFC, fc);
    int32_t mac[3];
    for (int i = 0; i < 3; ++i) {
        int64_t ignored = gte_shl(fc[i], 12) + int64_t {m[3 * i]} * v[0];
        gte_mac_overflow(i + 1, ignored);
        int64_t shifted = ignored >> g_gte.sf;
        // The discarded part never reaches IR, so its saturation bit has to be raised by hand.
        if (shifted < -0x8000 || shifted > 0x7FFF)
            gte_flag(gte_ir_bit(i + 1));
        mac[i] = gte_mac_check(i + 1, int64_t {m[3 * i + 1]} * v[1] + int64_t {m[3 * i + 2]} * v[2]);
    }
    for (int i = 0; i < 3; ++i)
        gte_set_mac_ir(i + 1, mac[i]);
}

void mvmva(uint32_t command)
{
    int mx = (command >> 17) & 3;
    int vsel = (command >> 15) & 3;
    int cv = (command >> 13) & 3;
    int32_t m[9];
    int32_t v[3];
    select_mvmva_matrix(mx, m);
    if (vsel == 3)
        load_ir_vector(v);
    else
        gte_load_vertex(vsel, v);
    if (cv == 2) {
        far_colour_mvmva(m, v);
        return;
    }
    // Selector 3 matches neither branch below and so keeps the zero translation.
    int32_t t[3] = {0, 0, 0};
    if (cv == 0)
        load_control_vector(GTE_TRX, t);
    else if (cv == 1)
        load_control_vector(GTE_RBK, t);
    matrix_times_vector(m, v, t);
}

void perspective_single() { GTE_DepthCue(GTE_ProjectVertex(0)); }

// Only the third vertex sets the depth cue, so a lit triangle takes one IR0 for all its corners.
void perspective_triple()
{
    GTE_ProjectVertex(0);
    GTE_ProjectVertex(1);
    GTE_DepthCue(GTE_ProjectVertex(2));
}

} // namespace

bool GTE_DoCommand(uint32_t command)
{
    switch (command & 0x3Fu) {
    case 0x00:
    case GTE_OP_RTPS: perspective_single(); return true;
    case GTE_OP_RTPT: perspective_triple(); return true;
    case GTE_OP_NCLIP: normal_clip(); return true;
    case GTE_OP_OP: outer_product(); return true;
    case GTE_OP_DPCS: depth_cue_colour(GTE_RGBC); return true;
    case GTE_OP_INTPL: interpolate(); return true;
    case GTE_OP_MVMVA: mvmva(command); return true;
    case GTE_OP_NCDS: normal_colour_depth(0); return true;
    case GTE_OP_NCDT:
        for (int n = 0; n < 3; ++n)
            normal_colour_depth(n);
        return true;
    case GTE_OP_CDP:
        // Starts from intensities already in IR, with no light_step before it.
        colour_step();
        colour_multiply();
        depth_cue_step();
        colour_push();
        return true;
    case GTE_OP_NCCS: normal_colour_colour(0); return true;
    case GTE_OP_NCCT:
        for (int n = 0; n < 3; ++n)
            normal_colour_colour(n);
        return true;
    case GTE_OP_CC:
        colour_step();
        colour_multiply();
        shift_macs();
        colour_push();
        return true;
    case GTE_OP_NCS: normal_colour(0); return true;
    case GTE_OP_NCT:
        for (int n = 0; n < 3; ++n)
            normal_colour(n);
        return true;
    case GTE_OP_SQR: square(); return true;
    case GTE_OP_DCPL:
        colour_multiply();
        depth_cue_step();
        colour_push();
        return true;
    case GTE_OP_DPCT:
        // Reading RGB0 each time covers all three queued colours, because every push moves the
        // next one into that register.
        for (int n = 0; n < 3; ++n)
            depth_cue_colour(GTE_RGB0);
        return true;
    case GTE_OP_AVSZ3: average_depth(GTE_ZSF3, GTE_SZ1); return true;
    case GTE_OP_AVSZ4: average_depth(GTE_ZSF4, GTE_SZ0); return true;
    case GTE_OP_GPF: general_interpolation(false); return true;
    case GTE_OP_GPL: general_interpolation(true); return true;
    default: return false;
    }
}

int GTE_Execute(uint32_t command)
{
    g_gte.ctrl[GTE_FLAG] = 0;
    // Both settings are stored before the dispatch because the steps read them from g_gte instead
    // of taking them as arguments.
    g_gte.sf = (command & (1u << 19)) ? 12 : 0;
    g_gte.lm = (command >> 10) & 1;
    if (!GTE_DoCommand(command))
        return 0;
    if (g_gte.ctrl[GTE_FLAG] & kFlagErrorBits)
        g_gte.ctrl[GTE_FLAG] |= 0x80000000u;
    return 1;
}
