// Projection defaults, loading matrices and colours into the GTE, fog and the matrix stack.
#include "console/geom/geom.h"
#include "base/log.h"
#include "console/geom/geom_gte_io.h"

#include <cstdio>

namespace {

constexpr int kMatrixStackSize = 20;

// Saved rotation and translation words (control registers 0 to 7).
struct MatrixStack {
    // Entries 0 to depth - 1 are in use and depth is the next free slot. Words 0 to 4 of an entry
    // are the rotation, 5 to 7 the translation.
    uint32_t entries[kMatrixStackSize][8];
    int depth;
};

MatrixStack s_matrix_stack;

void write_control(int32_t value, int reg) { GTE_WriteControl(static_cast<uint32_t>(value), reg); }

} // namespace

void InitGeom()
{
    write_control(341, GTE_ZSF3);
    write_control(256, GTE_ZSF4);
    write_control(1000, GTE_H);
    write_control(-98, GTE_DQA);
    write_control(340, GTE_DQB);
    write_control(0, GTE_OFX);
    write_control(0, GTE_OFY);
}

void SetGeomOffset(int32_t ofx, int32_t ofy)
{
    // The offset registers carry 16 fraction bits, so 160 goes in as 0xA00000. The unsigned cast
    // keeps the shift defined for a negative offset.
    GTE_WriteControl(static_cast<uint32_t>(ofx) << 16, GTE_OFX);
    GTE_WriteControl(static_cast<uint32_t>(ofy) << 16, GTE_OFY);
}

void SetGeomScreen(int32_t h) { write_control(h, GTE_H); }

// Loads only the 3x3 part; the translation goes in through SetTransMatrix. MulMatrix0, CompMatrix
// and the ApplyMatrix calls load their own matrix through here and leave it in place, so push the
// current one first if it is still needed.
void SetRotMatrix(const MATRIX* m) { geom_load_matrix(GTE_RT11RT12, m); }
void SetLightMatrix(const MATRIX* m) { geom_load_matrix(GTE_L11L12, m); }
void SetColorMatrix(const MATRIX* m) { geom_load_matrix(GTE_LR1LR2, m); }

void SetTransMatrix(const MATRIX* m)
{
    for (int i = 0; i < 3; ++i)
        write_control(m->t[i], GTE_TRX + i);
}

void SetBackColor(int32_t r, int32_t g, int32_t b)
{
    GTE_WriteControl(static_cast<uint32_t>(r) << 4, GTE_RBK);
    GTE_WriteControl(static_cast<uint32_t>(g) << 4, GTE_GBK);
    GTE_WriteControl(static_cast<uint32_t>(b) << 4, GTE_BBK);
}

void SetFarColor(int32_t r, int32_t g, int32_t b)
{
    GTE_WriteControl(static_cast<uint32_t>(r) << 4, GTE_RFC);
    GTE_WriteControl(static_cast<uint32_t>(g) << 4, GTE_GFC);
    GTE_WriteControl(static_cast<uint32_t>(b) << 4, GTE_BFC);
}

void SetDQA(int32_t value) { write_control(value, GTE_DQA); }
void SetDQB(int32_t value) { write_control(value, GTE_DQB); }

// The fog set-up divides by the projection distance; a distance of 0 would trap, so it
// leaves the fog as it was.
void SetFogNear(int32_t a, int32_t h)
{
    if (h == 0)
        return;
    int32_t near = base_wrap32(int64_t {-320} * a);
    // INT32_MIN / -1 overflows and can trap, so a distance of -1 negates in 64 bits and wraps
    // instead.
    SetDQA(h == -1 ? base_wrap32(-int64_t {near}) : near / h);
    SetDQB(0x1400000);
}

void SetFogNearFar(int32_t a, int32_t b, int32_t h)
{
    int32_t range = base_wrap32(int64_t {b} - a);
    if (range < 100 || h == 0)
        return;
    // With a = 1000, b = 2000, h = 500: -2000000 / 1000 x 256 = -512000, so DQA is -1024, and DQB
    // is 8192 x 4096 = 0x2000000. The depth cue then runs from 0 at depth 1000 to 4096 at depth
    // 2000.
    int32_t scaled = base_wrap32(int64_t {base_wrap32(-int64_t {a} * b) / range} * 256);
    int32_t dqa = h == -1 ? base_wrap32(-int64_t {scaled}) : scaled / h;
    if (dqa > 0x7FFF)
        dqa = 0x7FFF;
    if (dqa < -0x7FFF)
        dqa = -0x7FFF;
    SetDQA(dqa);
    SetDQB(base_wrap32(int64_t {base_wrap32(int64_t {b} * 4096) / range} * 4096));
}

void PushMatrix()
{
    // A push on a full stack is dropped and depth stays at 20, so the next pop takes the twentieth
    // entry.
    if (s_matrix_stack.depth >= kMatrixStackSize) {
        vorl_say(stdout, "Error: Can't push matrix,stack(max 20) is full!\n");
        return;
    }
    for (int reg = 0; reg < 8; ++reg)
        s_matrix_stack.entries[s_matrix_stack.depth][reg] = GTE_ReadControl(reg);
    ++s_matrix_stack.depth;
}

void PopMatrix()
{
    if (s_matrix_stack.depth <= 0) {
        vorl_say(stdout, "Error: Can't pop matrix,stack is empty!\n");
        return;
    }
    // Depth goes down first because it points one past the newest entry.
    --s_matrix_stack.depth;
    for (int reg = 0; reg < 8; ++reg)
        GTE_WriteControl(s_matrix_stack.entries[s_matrix_stack.depth][reg], reg);
}

int GeomMatrixStackDepth() { return s_matrix_stack.depth; }

MATRIX* TransMatrix(MATRIX* m, const VECTOR* v)
{
    m->t[0] = v->vx;
    m->t[1] = v->vy;
    m->t[2] = v->vz;
    return m;
}
