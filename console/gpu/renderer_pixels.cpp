// Rows of pixels between VRAM's 15-bit units and the 8-bit RGBA the GL side reads and
// writes. The read-back and the display area convert a whole frame every frame, on the
// processor, so these take eight pixels a step where SSE2 is there.
#include "console/gpu/renderer_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static inline void put_rgba(uint8_t* o, uint16_t p)
{
    o[0] = static_cast<uint8_t>((p & 31) << 3);
    o[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
    o[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
    o[3] = 255;
}

static inline uint16_t rgba_to_unit(const uint8_t* s)
{
    return static_cast<uint16_t>((s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10);
}

// A pixel whose colour VRAM holds already keeps its STP bit; any other gets the colour
// with STP clear.
static inline uint16_t merged_unit(uint16_t old, uint16_t v) { return (old & 0x7FFF) == v ? old : v; }

#if defined(__SSE2__)
static inline __m128i units_from_rgba(const uint8_t* s)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const auto pack = [](__m128i x) {
        const __m128i r = _mm_and_si128(_mm_srli_epi32(x, 3), _mm_set1_epi32(0x001F));
        const __m128i g = _mm_and_si128(_mm_srli_epi32(x, 6), _mm_set1_epi32(0x03E0));
        const __m128i b = _mm_and_si128(_mm_srli_epi32(x, 9), _mm_set1_epi32(0x7C00));
        return _mm_or_si128(_mm_or_si128(r, g), b);
    };
    // Every unit is below 0x8000, so the signed pack keeps it.
    return _mm_packs_epi32(pack(lo), pack(hi));
}

static inline __m128i merged_units(__m128i old, __m128i v)
{
    const __m128i same = _mm_cmpeq_epi16(_mm_and_si128(old, _mm_set1_epi16(0x7FFF)), v);
    return _mm_or_si128(_mm_and_si128(same, old), _mm_andnot_si128(same, v));
}
#endif

void gr_row_to_rgba(uint8_t* out, const uint16_t* src, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i f8 = _mm_set1_epi16(0xF8);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; i + 8 <= n; i += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i r = _mm_and_si128(_mm_slli_epi16(p, 3), f8);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(p, 2), f8);
        const __m128i b = _mm_and_si128(_mm_srli_epi16(p, 7), f8);
        const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
        const __m128i ba = _mm_or_si128(b, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(rg, ba));
    }
#endif
    for (; i < n; i++)
        put_rgba(out + 4 * i, src[i]);
}

void gr_row_from_rgba(uint16_t* dst, const uint8_t* rgba, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(d, merged_units(_mm_loadu_si128(d), units_from_rgba(rgba + 4 * i)));
    }
#endif
    for (; i < n; i++)
        dst[i] = merged_unit(dst[i], rgba_to_unit(rgba + 4 * i));
}

void gr_row_from_rgba_older(uint16_t* dst, const uint8_t* rgba, const uint32_t* written, uint32_t copy, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // Marks and the copy number are unsigned; moving both by 2^31 lets the signed compare
    // order them.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(copy)), bias);
    for (; i + 8 <= n; i += 8) {
        const auto older = [&](int at) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(written + at));
            return _mm_cmpgt_epi32(limit, _mm_xor_si128(w, bias));
        };
        const __m128i take = _mm_packs_epi32(older(i), older(i + 4));
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        const __m128i old = _mm_loadu_si128(d);
        const __m128i merged = merged_units(old, units_from_rgba(rgba + 4 * i));
        _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(take, merged), _mm_andnot_si128(take, old)));
    }
#endif
    for (; i < n; i++)
        if (written[i] < copy)
            dst[i] = merged_unit(dst[i], rgba_to_unit(rgba + 4 * i));
}
