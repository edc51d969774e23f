// One 8x8 block: run-length codes to coefficients, then the single-precision inverse
// transform. The operation order and rounding are fixed so that every build produces the
// same pixels; this file must be compiled without FMA contraction or fast-math.
#include "console/mdec/mdec_internal.h"

#include <cmath>

static inline int clamp_int(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

static inline int sign_extend10(unsigned v)
{
    return (int)((v & 0x3FF) ^ 0x200) - 0x200;
}

// Reads the coefficients of one block into coef (raster order, pre-zeroed) and returns
// a mask of the rows that hold a nonzero value, or -1 when no code was left.
static int read_coefficients(const int* quant, float coef[64])
{
    MdecState& s = g_mdec;
    while (s.in_pos + 2 <= s.in_end && mdec_read_u16(s.in_base + s.in_pos) == MDEC_CODE_END)
        s.in_pos += 2;
    if (s.in_pos + 2 > s.in_end)
        return -1;
    unsigned first = mdec_read_u16(s.in_base + s.in_pos);
    s.in_pos += 2;
    int q = (int)(first >> 10);
    int dc = sign_extend10(first);
    int value = q == 0 ? 2 * dc : dc * quant[0];
    value = clamp_int(value, -1024, 1023);
    coef[0] = (float)value;
    int rows = value != 0 ? 1 : 0;
    int k = 0;
    while (s.in_pos + 2 <= s.in_end) {
        unsigned code = mdec_read_u16(s.in_base + s.in_pos);
        s.in_pos += 2;
        k += (int)(code >> 10) + 1;
        if (k > 63)
            break;
        int level = sign_extend10(code);
        int pos;
        if (q == 0) {
            pos = k;
            value = 2 * level;
        } else {
            pos = s.zigzag[k];
            value = (level * quant[k] * q + 4) >> 3;
        }
        value = clamp_int(value, -1024, 1023);
        coef[pos] = (float)value;
        if (value != 0)
            rows |= 1 << (pos >> 3);
    }
    return rows;
}

// Terms whose coefficient is zero add a signed zero to a sum, which leaves every nonzero
// sum unchanged, so they are skipped; the remaining terms keep their ascending order.
static void inverse_transform(const float coef[64], int rows, int16_t samples[64])
{
    const MdecState& s = g_mdec;
    float t[8][8];
    int used[8];
    int nused = 0;
    for (int v = 0; v < 8; v++) {
        if (!(rows & (1 << v)))
            continue;
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const float* row = coef + v * 8;
        for (int u = 0; u < 8; u++) {
            float f = row[u];
            if (f == 0.0f)
                continue;
            for (int x = 0; x < 8; x++)
                acc[x] = acc[x] + f * s.basis_t[u][x];
        }
        std::memcpy(t[nused], acc, sizeof acc);
        used[nused++] = v;
    }
    for (int y = 0; y < 8; y++) {
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < nused; i++) {
            float b = s.basis[y][used[i]];
            for (int x = 0; x < 8; x++)
                acc[x] = acc[x] + t[i][x] * b;
        }
        for (int x = 0; x < 8; x++)
            samples[y * 8 + x] = (int16_t)clamp_int((int)std::lrintf(acc[x]), -128, 127);
    }
}

int mdec_decode_block(const int* quant, int16_t samples[64])
{
    float coef[64];
    std::memset(coef, 0, sizeof coef);
    int rows = read_coefficients(quant, coef);
    if (rows < 0)
        return 0;
    if (rows == 0) {
        std::memset(samples, 0, 64 * sizeof(int16_t));
        return 1;
    }
    inverse_transform(coef, rows, samples);
    return 1;
}
