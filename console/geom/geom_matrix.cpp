// Matrix products through the GTE, composition with translation, and scaling.
#include "console/geom/geom.h"
#include "console/geom/geom_gte_io.h"

namespace {

void store_column(MATRIX* m, int j) { geom_store_irs(&m->m[0][j], &m->m[1][j], &m->m[2][j]); }

// out.m = (rotation matrix in the GTE) x in.m, a column at a time through IR; each column of
// in is read before the same column of out is written, so out may be in.
void multiply_columns_by_ir(const MATRIX* in, MATRIX* out)
{
    for (int j = 0; j < 3; ++j) {
        geom_load_ir(in->m[0][j], in->m[1][j], in->m[2][j]);
        GTE_Execute(GEOM_CMD_ROT_IR);
        store_column(out, j);
    }
}

void clear_translation(MATRIX* m) { m->t[0] = m->t[1] = m->t[2] = 0; }

// The product of m0 and m1 into m2, and the translation term from m1's translation by the
// given product.
MATRIX* compose(const MATRIX* m0, const MATRIX* m1, MATRIX* m2, bool long_vector)
{
    const int32_t t0[3] = {m0->t[0], m0->t[1], m0->t[2]};
    const int32_t t1[3] = {m1->t[0], m1->t[1], m1->t[2]};
    SetRotMatrix(m0);
    multiply_columns_by_ir(m1, m2);
    int32_t moved[3];
    if (long_vector) {
        geom_long_vector_product(t1, moved);
    } else {
        geom_load_vertex(0, static_cast<int16_t>(t1[0]), static_cast<int16_t>(t1[1]), static_cast<int16_t>(t1[2]));
        GTE_Execute(GEOM_CMD_ROT);
        geom_store_macs(moved);
    }
    for (int i = 0; i < 3; ++i)
        m2->t[i] = base_wrap32(int64_t {moved[i]} + t0[i]);
    return m2;
}

} // namespace

MATRIX* MulMatrix0(const MATRIX* m0, const MATRIX* m1, MATRIX* m2)
{
    SetRotMatrix(m0);
    for (int j = 0; j < 3; ++j) {
        geom_load_vertex(0, m1->m[0][j], m1->m[1][j], m1->m[2][j]);
        GTE_Execute(GEOM_CMD_ROT);
        store_column(m2, j);
    }
    return m2;
}

MATRIX* MulMatrix(MATRIX* m0, const MATRIX* m1)
{
    SetRotMatrix(m0);
    multiply_columns_by_ir(m1, m0);
    clear_translation(m0);
    return m0;
}

MATRIX* MulMatrix2(const MATRIX* m0, MATRIX* m1)
{
    SetRotMatrix(m0);
    multiply_columns_by_ir(m1, m1);
    clear_translation(m1);
    return m1;
}

MATRIX* MulRotMatrix(MATRIX* m0)
{
    for (int row = 0; row < 3; ++row) {
        geom_load_vertex(0, m0->m[row][0], m0->m[row][1], m0->m[row][2]);
        GTE_Execute(GEOM_CMD_ROT);
        geom_store_irs(&m0->m[row][0], &m0->m[row][1], &m0->m[row][2]);
    }
    return m0;
}

MATRIX* CompMatrix(const MATRIX* m0, const MATRIX* m1, MATRIX* m2) { return compose(m0, m1, m2, false); }

MATRIX* CompMatrixLV(const MATRIX* m0, const MATRIX* m1, MATRIX* m2) { return compose(m0, m1, m2, true); }

MATRIX* ScaleMatrix(MATRIX* m, const VECTOR* v)
{
    const int32_t scale[3] = {v->vx, v->vy, v->vz};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m->m[i][j] = static_cast<int16_t>(base_wrap32(int64_t {m->m[i][j]} * scale[i]) >> 12);
    }
    return m;
}
