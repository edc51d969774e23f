// Vertex transformation, perspective and lighting through the GTE, with the console
// library's command words.
#include "console/geom/geom.h"
#include "console/geom/geom_gte_io.h"

namespace {

// Each GTE command starts FLAG afresh, so this has to be read before the next GTE_Execute.
int32_t flag_word() { return static_cast<int32_t>(GTE_ReadControl(GTE_FLAG)); }

// SZ3 is the newest depth in the queue, so the result belongs to the last vertex transformed: a
// depth of 1000 gives 250.
int32_t quarter_depth() { return geom_read(GTE_SZ3) >> 2; }

void store_vector(const int32_t v[3], VECTOR* out)
{
    out->vx = v[0];
    out->vy = v[1];
    out->vz = v[2];
}

void store_macs(VECTOR* out)
{
    int32_t v[3];
    geom_store_macs(v);
    store_vector(v, out);
}

// Leaves the screen points of a, b and c in SXY0, SXY1 and SXY2, and c's depth in SZ3. A later
// RTPS shifts both queues by one, so the points must be read before it.
void rtpt(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c)
{
    geom_load_svector(0, a);
    geom_load_svector(1, b);
    geom_load_svector(2, c);
    GTE_Execute(GEOM_CMD_RTPT);
}

void store_screen_queue(int32_t* sxy0, int32_t* sxy1, int32_t* sxy2)
{
    *sxy0 = geom_read(GTE_SXY0);
    *sxy1 = geom_read(GTE_SXY1);
    *sxy2 = geom_read(GTE_SXY2);
}

// The command pushes one colour per normal, which leaves the results for a, b and c in RGB0 to
// RGB2 in that order. A command that uses a material colour needs RGBC written by the caller
// beforehand.
void normal_triple(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, uint32_t command, CVECTOR* outa, CVECTOR* outb,
                   CVECTOR* outc)
{
    geom_load_svector(0, a);
    geom_load_svector(1, b);
    geom_load_svector(2, c);
    GTE_Execute(command);
    geom_store_cvector(GTE_RGB0, outa);
    geom_store_cvector(GTE_RGB1, outb);
    geom_store_cvector(GTE_RGB2, outc);
}

// Loads IR1 to IR3 but not IR0, so a caller whose command blends by IR0 sets it first. RGB2 holds
// the newest colour.
void colour_from_ir(const VECTOR* in, const CVECTOR* colour, uint32_t command, CVECTOR* out)
{
    geom_load_ir(in->vx, in->vy, in->vz);
    GTE_WriteData(geom_cvector_word(colour), GTE_RGBC);
    GTE_Execute(command);
    geom_store_cvector(GTE_RGB2, out);
}

} // namespace

int32_t RotTrans(const SVECTOR* in, VECTOR* out, int32_t* flag)
{
    geom_load_svector(0, in);
    GTE_Execute(GEOM_CMD_ROT_TRANS);
    store_macs(out);
    *flag = flag_word();
    return *flag;
}

// Reads the saturated IR registers where RotTrans reads the 32-bit MACs: a coordinate that comes
// to 40000 is 40000 there and 32767 here, with the saturation reported in flag.
int32_t RotTransSV(const SVECTOR* in, SVECTOR* out, int32_t* flag)
{
    geom_load_svector(0, in);
    GTE_Execute(GEOM_CMD_ROT_TRANS);
    geom_store_irs(&out->vx, &out->vy, &out->vz);
    *flag = flag_word();
    return *flag;
}

// Uses the current rotation, translation and projection. The screen point is packed with x in the
// low half and y in the high half, and p is the depth-cue factor from IR0.
int32_t RotTransPers(const SVECTOR* in, int32_t* sxy, int32_t* p, int32_t* flag)
{
    geom_load_svector(0, in);
    GTE_Execute(GEOM_CMD_RTPS);
    *sxy = geom_read(GTE_SXY2);
    *p = geom_read(GTE_IR0);
    *flag = flag_word();
    return quarter_depth();
}

int32_t RotTransPers3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, int32_t* sxy0, int32_t* sxy1, int32_t* sxy2,
                      int32_t* p, int32_t* flag)
{
    rtpt(a, b, c);
    store_screen_queue(sxy0, sxy1, sxy2);
    *p = geom_read(GTE_IR0);
    *flag = flag_word();
    return quarter_depth();
}

int32_t RotTransPers4(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const SVECTOR* d, int32_t* sxy0,
                      int32_t* sxy1, int32_t* sxy2, int32_t* sxy3, int32_t* p, int32_t* flag)
{
    rtpt(a, b, c);
    store_screen_queue(sxy0, sxy1, sxy2);
    // The RTPS below replaces FLAG, so the first three vertices' errors are kept here and merged
    // with d's. p and the returned depth come from d alone.
    int32_t first_flag = flag_word();
    geom_load_svector(0, d);
    GTE_Execute(GEOM_CMD_RTPS);
    *sxy3 = geom_read(GTE_SXY2);
    *p = geom_read(GTE_IR0);
    *flag = flag_word() | first_flag;
    return quarter_depth();
}

// NCLIP's MAC0 is saved before the RTPS and AVSZ4 that overwrite it; the back-facing case
// stops after the clip.
int32_t RotAverageNclip4(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const SVECTOR* d, int32_t* sxy0,
                         int32_t* sxy1, int32_t* sxy2, int32_t* sxy3, int32_t* p, int32_t* otz, int32_t* flag)
{
    rtpt(a, b, c);
    *flag = flag_word();
    int32_t s0 = geom_read(GTE_SXY0), s1 = geom_read(GTE_SXY1), s2 = geom_read(GTE_SXY2);
    GTE_Execute(GEOM_CMD_NCLIP);
    int32_t clip = geom_read(GTE_MAC0);
    // On this return flag already holds the RTPT's word, while the screen points, p and otz keep
    // what the caller had in them. A clip of 0 means the three points lie on one line.
    if (clip <= 0)
        return clip;
    *sxy0 = s0;
    *sxy1 = s1;
    *sxy2 = s2;
    geom_load_svector(0, d);
    GTE_Execute(GEOM_CMD_RTPS);
    *sxy3 = geom_read(GTE_SXY2);
    *p = geom_read(GTE_IR0);
    *flag = flag_word();
    // The RTPT and RTPS have left the depths of a, b, c and d in SZ0 to SZ3, which this command
    // averages. It also changes FLAG, hence the read just before. With InitGeom's factor of 256,
    // four depths of 1600 give 6400 x 256 >> 12 = 400, the scale of quarter_depth.
    GTE_Execute(GEOM_CMD_AVSZ4);
    *otz = geom_read(GTE_OTZ);
    return clip;
}

// The result is twice the signed area of the triangle: (0,0), (10,0), (0,10) gives 100, and
// swapping the last two points gives -100.
int32_t NormalClip(int32_t sxy0, int32_t sxy1, int32_t sxy2)
{
    GTE_WriteData(static_cast<uint32_t>(sxy0), GTE_SXY0);
    GTE_WriteData(static_cast<uint32_t>(sxy2), GTE_SXY2);
    GTE_WriteData(static_cast<uint32_t>(sxy1), GTE_SXY1);
    GTE_Execute(GEOM_CMD_NCLIP);
    return geom_read(GTE_MAC0);
}

// The command clamps negative results to 0, so a normal turned away from a light gives 0 for it.
// The result can be passed as the input vector of ColorCol or ColorDpq.
void LocalLight(const SVECTOR* normal, VECTOR* out)
{
    geom_load_svector(0, normal);
    GTE_Execute(GEOM_CMD_LIGHT);
    out->vx = geom_read(GTE_IR1);
    out->vy = geom_read(GTE_IR2);
    out->vz = geom_read(GTE_IR3);
}

// No RGBC is written here, and the GTE copies that register's top byte into each colour it makes,
// so out->cd comes from whichever colour was loaded last.
void NormalColor(const SVECTOR* normal, CVECTOR* out)
{
    geom_load_svector(0, normal);
    GTE_Execute(0xC8041E);
    geom_store_cvector(GTE_RGB2, out);
}

void NormalColor3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, CVECTOR* outa, CVECTOR* outb, CVECTOR* outc)
{
    normal_triple(a, b, c, 0xD80420, outa, outb, outc);
}

void NormalColorDpq(const SVECTOR* normal, const CVECTOR* colour, int32_t p, CVECTOR* out)
{
    geom_load_svector(0, normal);
    GTE_WriteData(geom_cvector_word(colour), GTE_RGBC);
    // The blend factor p runs from 0, which keeps the lit colour, to 4096, which gives the far
    // colour of SetFarColor. The p from RotTransPers is on this scale.
    GTE_WriteData(static_cast<uint32_t>(p), GTE_IR0);
    GTE_Execute(0xE80413);
    geom_store_cvector(GTE_RGB2, out);
}

void NormalColorCol(const SVECTOR* normal, const CVECTOR* colour, CVECTOR* out)
{
    geom_load_svector(0, normal);
    GTE_WriteData(geom_cvector_word(colour), GTE_RGBC);
    GTE_Execute(0x108041B);
    geom_store_cvector(GTE_RGB2, out);
}

void NormalColorCol3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const CVECTOR* colour, CVECTOR* outa,
                     CVECTOR* outb, CVECTOR* outc)
{
    // Must come before normal_triple, which runs the command; the one colour serves all three
    // normals.
    GTE_WriteData(geom_cvector_word(colour), GTE_RGBC);
    normal_triple(a, b, c, 0x118043F, outa, outb, outc);
}

// For a level of 100, a far level of 200 and p = 2048 the result is 150.
void DpqColor(const CVECTOR* colour, int32_t p, CVECTOR* out)
{
    GTE_WriteData(geom_cvector_word(colour), GTE_RGBC);
    GTE_WriteData(static_cast<uint32_t>(p), GTE_IR0);
    GTE_Execute(0x780010);
    geom_store_cvector(GTE_RGB2, out);
}

void ColorDpq(const VECTOR* in, const CVECTOR* colour, int32_t p, CVECTOR* out)
{
    // Set before the call because colour_from_ir runs the command, and its own loads leave IR0
    // alone.
    GTE_WriteData(static_cast<uint32_t>(p), GTE_IR0);
    colour_from_ir(in, colour, 0x1280414, out);
}

void ColorCol(const VECTOR* in, const CVECTOR* colour, CVECTOR* out) { colour_from_ir(in, colour, 0x138041C, out); }

// Applies the current rotation without the translation and returns full 32-bit components.
VECTOR* ApplyRotMatrix(const SVECTOR* in, VECTOR* out)
{
    geom_load_svector(0, in);
    GTE_Execute(GEOM_CMD_ROT);
    store_macs(out);
    return out;
}

VECTOR* ApplyMatrix(const MATRIX* m, const SVECTOR* in, VECTOR* out)
{
    SetRotMatrix(m);
    return ApplyRotMatrix(in, out);
}

SVECTOR* ApplyMatrixSV(const MATRIX* m, const SVECTOR* in, SVECTOR* out)
{
    SetRotMatrix(m);
    geom_load_svector(0, in);
    GTE_Execute(GEOM_CMD_ROT);
    // The input is already in the GTE by now, so out may be in. Components saturate to 16 bits.
    geom_store_irs(&out->vx, &out->vy, &out->vz);
    return out;
}

// Each component is split into its top bits (above bit 15) and its low 15 bits, both with
// the component's sign; the two 16-bit products recombine as high x 8 + low.
void geom_long_vector_product(const int32_t in[3], int32_t out[3])
{
    int32_t hi[3], lo[3];
    for (int i = 0; i < 3; ++i) {
        // Negating as unsigned gives INT32_MIN the magnitude 0x80000000 without signed overflow.
        // The high part fits a 16-bit IR for magnitudes below 2^30.
        uint32_t magnitude = in[i] < 0 ? 0u - static_cast<uint32_t>(in[i]) : static_cast<uint32_t>(in[i]);
        int32_t h = static_cast<int32_t>(magnitude >> 15);
        int32_t l = static_cast<int32_t>(magnitude & 0x7FFFu);
        hi[i] = in[i] < 0 ? -h : h;
        lo[i] = in[i] < 0 ? -l : l;
    }
    int32_t high[3], low[3];
    // For 100000 under an identity matrix the parts are 3 and 1696. The high pass is unshifted and
    // gives 3 x 4096 = 12288, the low pass gives 1696, and 12288 x 8 + 1696 = 100000. The 8 is the
    // split's 2^15 over the matrix scale of 2^12.
    geom_load_ir(hi[0], hi[1], hi[2]);
    GTE_Execute(GEOM_CMD_ROT_IR_SF0);
    geom_store_macs(high);
    geom_load_ir(lo[0], lo[1], lo[2]);
    GTE_Execute(GEOM_CMD_ROT_IR);
    geom_store_macs(low);
    // Unsigned arithmetic makes a sum beyond 32 bits wrap instead of being undefined.
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(high[i]) * 8u + static_cast<uint32_t>(low[i]));
}

VECTOR* ApplyRotMatrixLV(const VECTOR* in, VECTOR* out)
{
    // Working on copies lets in and out be the same vector.
    const int32_t v[3] = {in->vx, in->vy, in->vz};
    int32_t r[3];
    geom_long_vector_product(v, r);
    store_vector(r, out);
    return out;
}

VECTOR* ApplyMatrixLV(const MATRIX* m, const VECTOR* in, VECTOR* out)
{
    SetRotMatrix(m);
    return ApplyRotMatrixLV(in, out);
}
