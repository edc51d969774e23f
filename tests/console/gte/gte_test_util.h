// Small helpers for loading the GTE in tests.
#pragma once

#include "console/gte/gte.h"

#include <cstdint>

// Loads GTE operands through the data and control register writes, builds command words and reads
// results back, so a test can state its set-up in plain signed numbers. A test clears both
// register banks, puts matrices and vectors, executes a word built here or written out, then reads
// data registers as signed values and FLAG as raw bits.
inline void gte_clear_all()
{
    for (int r = 0; r < 32; ++r) {
        GTE_WriteData(0, r);
        GTE_WriteControl(0, r);
    }
}

// The mask keeps a negative low half out of the high one: gte_pair(-1, 2) gives 0x0002FFFF.
inline uint32_t gte_pair(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}

// Nine elements row by row into the five words of the matrix at control register base.
inline void gte_put_matrix(int base, const int32_t m[9])
{
    for (int w = 0; w < 4; ++w)
        GTE_WriteControl(gte_pair(m[2 * w], m[2 * w + 1]), base + w);
    // The ninth element has no partner, so it fills the fifth word alone, sign-extended.
    GTE_WriteControl(static_cast<uint32_t>(m[8]), base + 4);
}

inline void gte_put_vector3(int base, int32_t a, int32_t b, int32_t c)
{
    GTE_WriteControl(static_cast<uint32_t>(a), base);
    GTE_WriteControl(static_cast<uint32_t>(b), base + 1);
    GTE_WriteControl(static_cast<uint32_t>(c), base + 2);
}

inline void gte_put_vertex(int n, int32_t x, int32_t y, int32_t z)
{
    GTE_WriteData(gte_pair(x, y), 2 * n);
    GTE_WriteData(static_cast<uint32_t>(z), 2 * n + 1);
}

inline void gte_put_ir(int32_t ir1, int32_t ir2, int32_t ir3)
{
    GTE_WriteData(static_cast<uint32_t>(ir1), GTE_IR1);
    GTE_WriteData(static_cast<uint32_t>(ir2), GTE_IR2);
    GTE_WriteData(static_cast<uint32_t>(ir3), GTE_IR3);
}

inline uint32_t gte_rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code) { return r | g << 8 | b << 16 | code << 24; }

inline int32_t gte_data(int reg) { return static_cast<int32_t>(GTE_ReadData(reg)); }
inline uint32_t gte_flag() { return GTE_ReadControl(GTE_FLAG); }

inline uint32_t gte_command(int opcode, int sf, int lm)
{
    return static_cast<uint32_t>(opcode) | static_cast<uint32_t>(sf) << 19 | static_cast<uint32_t>(lm) << 10;
}

inline uint32_t gte_mvmva(int sf, int mx, int v, int cv, int lm)
{
    return gte_command(GTE_OP_MVMVA, sf, lm) | static_cast<uint32_t>(mx) << 17 | static_cast<uint32_t>(v) << 15 |
        static_cast<uint32_t>(cv) << 13;
}

// Elements have 12 fraction bits, so 4096 is 1.0.
inline const int32_t kGteIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
