// One 8x8 block: run-length codes to coefficients, then the single-precision inverse
// transform. The operation order and rounding are fixed so that every build produces the
// same pixels; this file must be compiled without FMA contraction or fast-math.
#include "console/mdec/mdec_internal.h"

#include <cmath>

#if MDEC_SIMD
#include <emmintrin.h>
#endif
#if MDEC_AVX
#include <immintrin.h>
#endif

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static inline int sign_extend10(unsigned v) { return (int)((v & 0x3FF) ^ 0x200) - 0x200; }

// Coefficients of a block in raster order, with a bit per nonzero value in the mask (row v
// in its byte v). Only values whose bit is set are read (and the DC value, always written),
// so the values need no clearing between blocks.
struct Coefficients {
    int16_t value[64];
    uint64_t mask;
};

static inline unsigned row_columns(const Coefficients* c, int v) { return (unsigned)(c->mask >> (v * 8)) & 0xFF; }

// Stores a coefficient and returns its bit for the mask of nonzero positions.
static inline uint64_t store_coefficient(Coefficients* c, int pos, int value)
{
    value = clamp_int(value, -1024, 1023);
    c->value[pos] = (int16_t)value;
    return (uint64_t)(value != 0) << pos;
}

// Reads the codes of one block; 0 when no code was left. The input position and the mask
// of nonzero positions are kept in locals: the coefficient stores could otherwise alias
// them.
static int read_coefficients(const int* quant, Coefficients* c)
{
    MdecState& s = g_mdec;
    const uint8_t* base = s.in_base;
    const size_t end = s.in_end;
    size_t pos = s.in_pos;
    while (pos + 2 <= end && mdec_read_u16(base + pos) == MDEC_CODE_END)
        pos += 2;
    if (pos + 2 > end) {
        s.in_pos = pos;
        return 0;
    }
    unsigned first = mdec_read_u16(base + pos);
    pos += 2;
    int q = (int)(first >> 10);
    int dc = sign_extend10(first);
    uint64_t mask = store_coefficient(c, 0, q == 0 ? 2 * dc : dc * quant[0]);
    int k = 0;
    if (q == 0) {
        while (pos + 2 <= end) {
            unsigned code = mdec_read_u16(base + pos);
            pos += 2;
            k += (int)(code >> 10) + 1;
            if (k > 63)
                break;
            mask |= store_coefficient(c, k, 2 * sign_extend10(code));
        }
    } else {
        while (pos + 2 <= end) {
            unsigned code = mdec_read_u16(base + pos);
            pos += 2;
            k += (int)(code >> 10) + 1;
            if (k > 63)
                break;
            mask |= store_coefficient(c, s.zigzag[k], (sign_extend10(code) * quant[k] * q + 4) >> 3);
        }
    }
    s.in_pos = pos;
    c->mask = mask;
    return 1;
}

// Each sum of the transform starts at 0 and adds its terms in ascending order. A term
// with a zero coefficient adds a signed zero, which leaves every nonzero sum as it was,
// so such terms are skipped; starting a sum at its first term instead of at 0 differs
// only in the sign of a zero sum, which rounds to 0 either way.

#if MDEC_SIMD

static void inverse_transform(const Coefficients* c, int16_t samples[64])
{
    const MdecState& s = g_mdec;
    __m128 t_lo[8], t_hi[8];
    int used[8];
    int nused = 0;
    for (int v = 0; v < 8; v++) {
        unsigned cols = row_columns(c, v);
        if (!cols)
            continue;
        int u = __builtin_ctz(cols);
        __m128 f = _mm_set1_ps((float)c->value[v * 8 + u]);
        __m128 lo = _mm_mul_ps(f, _mm_loadu_ps(s.basis_t[u]));
        __m128 hi = _mm_mul_ps(f, _mm_loadu_ps(s.basis_t[u] + 4));
        for (cols &= cols - 1; cols; cols &= cols - 1) {
            u = __builtin_ctz(cols);
            f = _mm_set1_ps((float)c->value[v * 8 + u]);
            lo = _mm_add_ps(lo, _mm_mul_ps(f, _mm_loadu_ps(s.basis_t[u])));
            hi = _mm_add_ps(hi, _mm_mul_ps(f, _mm_loadu_ps(s.basis_t[u] + 4)));
        }
        t_lo[nused] = lo;
        t_hi[nused] = hi;
        used[nused++] = v;
    }
    const __m128i min = _mm_set1_epi16(-128), max = _mm_set1_epi16(127);
    for (int y = 0; y < 8; y++) {
        __m128 b = _mm_set1_ps(s.basis[y][used[0]]);
        __m128 lo = _mm_mul_ps(t_lo[0], b);
        __m128 hi = _mm_mul_ps(t_hi[0], b);
        for (int i = 1; i < nused; i++) {
            b = _mm_set1_ps(s.basis[y][used[i]]);
            lo = _mm_add_ps(lo, _mm_mul_ps(t_lo[i], b));
            hi = _mm_add_ps(hi, _mm_mul_ps(t_hi[i], b));
        }
        __m128i v = _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi));
        v = _mm_max_epi16(_mm_min_epi16(v, max), min);
        _mm_storeu_si128((__m128i*)(samples + y * 8), v);
    }
}

#if MDEC_AVX

__attribute__((target("avx"))) static void inverse_transform_avx(const Coefficients* c, int16_t samples[64])
{
    const MdecState& s = g_mdec;
    __m256 t[8];
    int used[8];
    int nused = 0;
    for (int v = 0; v < 8; v++) {
        unsigned cols = row_columns(c, v);
        if (!cols)
            continue;
        int u = __builtin_ctz(cols);
        __m256 acc = _mm256_mul_ps(_mm256_set1_ps((float)c->value[v * 8 + u]), _mm256_loadu_ps(s.basis_t[u]));
        for (cols &= cols - 1; cols; cols &= cols - 1) {
            u = __builtin_ctz(cols);
            __m256 f = _mm256_set1_ps((float)c->value[v * 8 + u]);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(f, _mm256_loadu_ps(s.basis_t[u])));
        }
        t[nused] = acc;
        used[nused++] = v;
    }
    // All eight output rows are summed side by side, term by term, so that the loop over the
    // used rows runs once rather than once per output row; basis_t[v][y] is basis[y][v].
    __m256 acc[8];
    const float* b = s.basis_t[used[0]];
#pragma GCC unroll 8
    for (int y = 0; y < 8; y++)
        acc[y] = _mm256_mul_ps(t[0], _mm256_broadcast_ss(b + y));
    for (int i = 1; i < nused; i++) {
        b = s.basis_t[used[i]];
#pragma GCC unroll 8
        for (int y = 0; y < 8; y++)
            acc[y] = _mm256_add_ps(acc[y], _mm256_mul_ps(t[i], _mm256_broadcast_ss(b + y)));
    }
    const __m128i min = _mm_set1_epi16(-128), max = _mm_set1_epi16(127);
#pragma GCC unroll 8
    for (int y = 0; y < 8; y++) {
        __m256i n = _mm256_cvtps_epi32(acc[y]);
        __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(n), _mm256_extractf128_si256(n, 1));
        v = _mm_max_epi16(_mm_min_epi16(v, max), min);
        _mm_storeu_si128((__m128i*)(samples + y * 8), v);
    }
}

#endif

#else

static void inverse_transform(const Coefficients* c, int16_t samples[64])
{
    const MdecState& s = g_mdec;
    float t[8][8];
    int used[8];
    int nused = 0;
    for (int v = 0; v < 8; v++) {
        unsigned cols = row_columns(c, v);
        if (!cols)
            continue;
        float acc[8];
        int u = __builtin_ctz(cols);
        float f = (float)c->value[v * 8 + u];
        for (int x = 0; x < 8; x++)
            acc[x] = f * s.basis_t[u][x];
        for (cols &= cols - 1; cols; cols &= cols - 1) {
            u = __builtin_ctz(cols);
            f = (float)c->value[v * 8 + u];
            for (int x = 0; x < 8; x++)
                acc[x] = acc[x] + f * s.basis_t[u][x];
        }
        std::memcpy(t[nused], acc, sizeof acc);
        used[nused++] = v;
    }
    for (int y = 0; y < 8; y++) {
        float acc[8];
        float b = s.basis[y][used[0]];
        for (int x = 0; x < 8; x++)
            acc[x] = t[0][x] * b;
        for (int i = 1; i < nused; i++) {
            b = s.basis[y][used[i]];
            for (int x = 0; x < 8; x++)
                acc[x] = acc[x] + t[i][x] * b;
        }
        for (int x = 0; x < 8; x++)
            samples[y * 8 + x] = (int16_t)clamp_int((int)std::lrintf(acc[x]), -128, 127);
    }
}

#endif

// A block with only a DC value is flat: every sample is the same product of two basis
// values, computed once.
static void flat_block(int dc, int16_t samples[64])
{
    const MdecState& s = g_mdec;
    float t = (float)dc * s.basis_t[0][0];
    float f = t * s.basis[0][0];
    int16_t v = (int16_t)clamp_int((int)std::lrintf(f), -128, 127);
    for (int i = 0; i < 64; i++)
        samples[i] = v;
}

int mdec_decode_block(const int* quant, int16_t samples[64])
{
    Coefficients c;
    if (!read_coefficients(quant, &c))
        return 0;
    if ((c.mask & ~(uint64_t)1) == 0)
        flat_block(c.value[0], samples);
#if MDEC_AVX
    else if (g_mdec.use_avx)
        inverse_transform_avx(&c, samples);
#endif
    else
        inverse_transform(&c, samples);
    return 1;
}
