// Register file of the GTE and the small word helpers its parts share.
#pragma once

#include <cstdint>

#include "base/int_wrap.h"

struct GteRegisters {
    uint32_t data[32];
    uint32_t ctrl[32];
    int sf; // 12 when the running command has its sf bit set, else 0
    int lm; // 1 when the running command clamps IR results at 0
};

// The one register file of the program; zero at start.
extern GteRegisters g_gte;

inline int32_t gte_lo16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFFu); }
inline int32_t gte_hi16(uint32_t word) { return static_cast<int16_t>(word >> 16); }

// Narrow registers keep their contents in the low half; commands write only that half.
inline void gte_set_lo16(uint32_t& word, int32_t value)
{
    word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(value) & 0xFFFFu);
}

inline uint32_t gte_pack16(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}

// Element k (0..8, row by row) of the matrix whose five words start at control register base.
inline int32_t gte_matrix_element(int base, int k)
{
    uint32_t word = g_gte.ctrl[base + (k >> 1)];
    return (k & 1) ? gte_hi16(word) : gte_lo16(word);
}

inline void gte_load_matrix(int base, int32_t m[9])
{
    for (int k = 0; k < 9; ++k)
        m[k] = gte_matrix_element(base, k);
}

// Vertex n (0..2) of the vertex registers.
inline void gte_load_vertex(int n, int32_t v[3])
{
    v[0] = gte_lo16(g_gte.data[2 * n]);
    v[1] = gte_hi16(g_gte.data[2 * n]);
    v[2] = gte_lo16(g_gte.data[2 * n + 1]);
}

// Arithmetic shift left of a signed value as an exact 64-bit product.
inline int64_t gte_shl(int64_t value, int bits) { return value * (int64_t {1} << bits); }

// ---- Checks and saturations; each records its FLAG bit in the FLAG register. ----

inline void gte_flag(uint32_t bits) { g_gte.ctrl[31] |= bits; }

constexpr int64_t kGteMacMax = (int64_t {1} << 43) - 1;
constexpr int64_t kGteMacMin = -(int64_t {1} << 43);

// Overflow bits of MACi (i = 1..3) for an exact sum, without storing anything.
inline void gte_mac_overflow(int i, int64_t sum)
{
    if (sum > kGteMacMax)
        gte_flag(1u << (31 - i));
    else if (sum < kGteMacMin)
        gte_flag(1u << (28 - i));
}

// MAC check: the overflow bits, then the sum shifted by sf in 32 bits.
inline int32_t gte_mac_check(int i, int64_t sum)
{
    gte_mac_overflow(i, sum);
    return base_wrap32(sum >> g_gte.sf);
}

inline int32_t gte_clamp_flag(int64_t value, int32_t low, int32_t high, uint32_t bit)
{
    if (value < low) {
        gte_flag(bit);
        return low;
    }
    if (value > high) {
        gte_flag(bit);
        return high;
    }
    return static_cast<int32_t>(value);
}

inline uint32_t gte_ir_bit(int i) { return 1u << (25 - i); }

// IR saturation of IRi from a MAC value, by the running command's lm.
inline int32_t gte_ir_saturate(int i, int64_t mac)
{
    return gte_clamp_flag(mac, g_gte.lm ? 0 : -0x8000, 0x7FFF, gte_ir_bit(i));
}

inline uint32_t gte_colour_saturate(int i, int32_t mac)
{
    return static_cast<uint32_t>(gte_clamp_flag(mac >> 4, 0, 255, 1u << (22 - i)));
}

inline int32_t gte_depth_saturate(int64_t value) { return gte_clamp_flag(value, 0, 0xFFFF, 1u << 18); }

inline int32_t gte_mac0_check(int64_t sum)
{
    if (sum > INT32_MAX)
        gte_flag(1u << 16);
    else if (sum < INT32_MIN)
        gte_flag(1u << 15);
    return base_wrap32(sum);
}

inline int32_t gte_ir0_saturate(int64_t value) { return gte_clamp_flag(value, 0, 0x1000, 1u << 12); }

inline int32_t gte_mac(int i) { return static_cast<int32_t>(g_gte.data[24 + i]); }
inline int32_t gte_ir(int i) { return gte_lo16(g_gte.data[8 + i]); }
inline void gte_set_mac(int i, int32_t value) { g_gte.data[24 + i] = static_cast<uint32_t>(value); }
inline void gte_set_ir(int i, int32_t value) { gte_set_lo16(g_gte.data[8 + i], value); }

// Stores MACi and IRi = IR saturation of it.
inline void gte_set_mac_ir(int i, int32_t mac)
{
    gte_set_mac(i, mac);
    gte_set_ir(i, gte_ir_saturate(i, mac));
}

// Runs the command of a command word with sf and lm already set; false for an opcode the
// chip does not know.
bool GTE_DoCommand(uint32_t command);

// Perspective transformation of vertex n (0..2); returns the division result q.
uint32_t GTE_ProjectVertex(int n);

// Depth cue after RTPS and RTPT: MAC0 and IR0 from DQA, DQB and q.
void GTE_DepthCue(uint32_t q);
