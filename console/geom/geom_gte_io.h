// Moving the geometry records in and out of the GTE registers.
#pragma once

#include "base/int_wrap.h"
#include "console/geom/types.h"
#include "console/gte/gte.h"

#include <cstdint>

inline uint32_t geom_pair(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}

// Nine matrix elements into the five words of the matrix at control register base.
inline void geom_load_matrix(int base, const MATRIX* m)
{
    GTE_WriteControl(geom_pair(m->m[0][0], m->m[0][1]), base);
    GTE_WriteControl(geom_pair(m->m[0][2], m->m[1][0]), base + 1);
    GTE_WriteControl(geom_pair(m->m[1][1], m->m[1][2]), base + 2);
    GTE_WriteControl(geom_pair(m->m[2][0], m->m[2][1]), base + 3);
    GTE_WriteControl(static_cast<uint32_t>(m->m[2][2]), base + 4);
}

inline void geom_load_vertex(int n, int32_t x, int32_t y, int32_t z)
{
    GTE_WriteData(geom_pair(x, y), 2 * n);
    GTE_WriteData(static_cast<uint32_t>(z), 2 * n + 1);
}

inline void geom_load_svector(int n, const SVECTOR* v) { geom_load_vertex(n, v->vx, v->vy, v->vz); }

inline void geom_load_ir(int32_t ir1, int32_t ir2, int32_t ir3)
{
    GTE_WriteData(static_cast<uint32_t>(ir1), GTE_IR1);
    GTE_WriteData(static_cast<uint32_t>(ir2), GTE_IR2);
    GTE_WriteData(static_cast<uint32_t>(ir3), GTE_IR3);
}

inline uint32_t geom_cvector_word(const CVECTOR* c)
{
    return c->r | static_cast<uint32_t>(c->g) << 8 | static_cast<uint32_t>(c->b) << 16 |
        static_cast<uint32_t>(c->cd) << 24;
}

inline void geom_store_cvector(int reg, CVECTOR* out)
{
    uint32_t word = GTE_ReadData(reg);
    out->r = static_cast<uint8_t>(word);
    out->g = static_cast<uint8_t>(word >> 8);
    out->b = static_cast<uint8_t>(word >> 16);
    out->cd = static_cast<uint8_t>(word >> 24);
}

inline int32_t geom_read(int reg) { return static_cast<int32_t>(GTE_ReadData(reg)); }

inline void geom_store_macs(int32_t out[3])
{
    out[0] = geom_read(GTE_MAC1);
    out[1] = geom_read(GTE_MAC2);
    out[2] = geom_read(GTE_MAC3);
}

inline void geom_store_irs(int16_t* x, int16_t* y, int16_t* z)
{
    *x = static_cast<int16_t>(geom_read(GTE_IR1));
    *y = static_cast<int16_t>(geom_read(GTE_IR2));
    *z = static_cast<int16_t>(geom_read(GTE_IR3));
}

// Command words the library runs.
enum : uint32_t {
    GEOM_CMD_RTPS = 0x180001,
    GEOM_CMD_RTPT = 0x280030,
    GEOM_CMD_NCLIP = 0x1400006,
    GEOM_CMD_AVSZ4 = 0x168002E,
    GEOM_CMD_ROT_TRANS = 0x480012, // MVMVA rotation x V0 + TR, sf 1
    GEOM_CMD_ROT = 0x486012, // MVMVA rotation x V0, sf 1
    GEOM_CMD_ROT_IR = 0x49E012, // MVMVA rotation x IR, sf 1
    GEOM_CMD_ROT_IR_SF0 = 0x41E012, // MVMVA rotation x IR, sf 0
    GEOM_CMD_LIGHT = 0x4A6412, // MVMVA light x V0, lm 1
};

// Rotation matrix times a long vector, from two 16-bit passes (the current rotation matrix).
void geom_long_vector_product(const int32_t in[3], int32_t out[3]);
