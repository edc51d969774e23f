// Output units of the MDEC: grey blocks at 4 and 8 bits, colour macroblocks at 24 and 15
// bits. Colour conversion is single precision with rounding to nearest, ties to even.
#include "console/mdec/mdec_internal.h"

#include <cmath>

#if MDEC_SIMD
#include <emmintrin.h>
#endif

#if !MDEC_SIMD
// A sample as the output byte: offset to 0..255, or its two's-complement byte.
static inline unsigned sample_byte(int v, int is_signed)
{
    // Relies on v being within -128..127: signed -1 becomes 0xFF, while offset form maps -128 to 0
    // and 127 to 255.
    return is_signed ? (unsigned)v & 0xFF : (unsigned)(v + 128);
}
#endif

// Packs one luma-quantised block of 64 samples two to a byte. If no block is left, the zeroed
// samples give 0x88 bytes in offset form and 0x00 in signed form.
static void decode_grey4(void)
{
    int16_t v[64];
    // A failed decode leaves v undefined, so it is cleared before any sample is read.
    if (!mdec_decode_block(g_mdec.quant_luma, v))
        std::memset(v, 0, sizeof v);
    for (int i = 0; i < 32; i++) {
        int even = v[2 * i];
        int odd = v[2 * i + 1];
        unsigned byte;
        // The even sample goes to the low nibble and the odd one to the high nibble, each keeping
        // its top four bits. For even = -128 and odd = 127 the byte is 0x78 signed and 0xF0
        // offset.
        if (g_mdec.is_signed)
            byte = ((unsigned)(even >> 4) & 0xF) | ((unsigned)odd & 0xF0);
        else
            byte = (unsigned)((even + 128) >> 4) | (unsigned)((odd + 128) >> 4) << 4;
        g_mdec.out[i] = (uint8_t)byte;
    }
    g_mdec.out_size = 32;
}

static void decode_grey8(void)
{
    int16_t v[64];
    if (!mdec_decode_block(g_mdec.quant_luma, v))
        std::memset(v, 0, sizeof v);
    // Read once: the stores to the output could otherwise alias the flag.
    const int is_signed = g_mdec.is_signed;
#if MDEC_SIMD
    // The samples are already within -128..127, so the saturating pack only narrows them;
    // the offset by 128 is the flip of the top bit.
    const __m128i flip = _mm_set1_epi8(is_signed ? 0 : (char)0x80);
    // Each pass narrows two runs of eight samples into 16 bytes, so four passes fill the 64-byte
    // unit.
    for (int i = 0; i < 64; i += 16) {
        __m128i lo = _mm_loadu_si128((const __m128i*)(v + i));
        __m128i hi = _mm_loadu_si128((const __m128i*)(v + i + 8));
        _mm_storeu_si128((__m128i*)(g_mdec.out + i), _mm_xor_si128(_mm_packs_epi16(lo, hi), flip));
    }
#else
    for (int i = 0; i < 64; i++)
        g_mdec.out[i] = (uint8_t)sample_byte(v[i], is_signed);
#endif
    g_mdec.out_size = 64;
}

// The chroma terms of the 64 chroma positions, each shared by four pixels:
// R = nearest(1.402 Cr), G = nearest(-0.3437 Cb - 0.7143 Cr), B = nearest(1.772 Cb).
struct ChromaTerms {
    // With samples in -128..127, r spans -179..178, g -134..135 and b -227..225, so the terms need
    // more than a byte.
    int16_t r[64];
    int16_t g[64];
    int16_t b[64];
};

// Colour bytes of one macroblock row of 16 pixels.
struct RowBytes {
    // The bytes are already clamped and in their final signed or offset form; the row stores only
    // arrange them.
    uint8_t r[16];
    uint8_t g[16];
    uint8_t b[16];
};

#if MDEC_SIMD

// Handles eight chroma positions per pass, as two halves of four floats. The conversion rounds by
// the current mode, as lrintf does in the scalar version: Cr = 100 gives 140.2, stored as 140.
static void chroma_terms(const int16_t* cr, const int16_t* cb, ChromaTerms* c)
{
    const __m128 kr = _mm_set1_ps(1.402f), kgb = _mm_set1_ps(-0.3437f);
    const __m128 kgr = _mm_set1_ps(0.7143f), kb = _mm_set1_ps(1.772f);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        __m128i vr = _mm_loadu_si128((const __m128i*)(cr + i));
        __m128i vb = _mm_loadu_si128((const __m128i*)(cb + i));
        // Sign-extend the 16-bit samples to 32 bits.
        __m128 fr[2] = {_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(zero, vr), 16)),
                        _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(zero, vr), 16))};
        __m128 fb[2] = {_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(zero, vb), 16)),
                        _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(zero, vb), 16))};
        __m128i r[2], g[2], b[2];
        for (int h = 0; h < 2; h++) {
            r[h] = _mm_cvtps_epi32(_mm_mul_ps(kr, fr[h]));
            // Green is rounded once, after the subtraction. For Cb = 1 and Cr = 2 the sum is
            // -1.7723 and gives -2; rounding each product first would give -1.
            g[h] = _mm_cvtps_epi32(_mm_sub_ps(_mm_mul_ps(kgb, fb[h]), _mm_mul_ps(kgr, fr[h])));
            b[h] = _mm_cvtps_epi32(_mm_mul_ps(kb, fb[h]));
        }
        // The terms stay far inside 16 bits, so this saturating pack never changes a value.
        _mm_storeu_si128((__m128i*)(c->r + i), _mm_packs_epi32(r[0], r[1]));
        _mm_storeu_si128((__m128i*)(c->g + i), _mm_packs_epi32(g[0], g[1]));
        _mm_storeu_si128((__m128i*)(c->b + i), _mm_packs_epi32(b[0], b[1]));
    }
}

// One channel of a pixel row: the chroma term of each pair of pixels plus the luma,
// clamped to -128..127 by the saturating pack, then offset or kept as two's complement.
static inline __m128i channel_row(const int16_t* term, __m128i y_lo, __m128i y_hi, __m128i flip)
{
    __m128i t = _mm_loadu_si128((const __m128i*)term);
    // Unpacking t with itself doubles each term: t0 t0 t1 t1 and so on to t3 for the left eight
    // pixels, t4 to t7 for the right. The 16-bit sum cannot wrap, as it stays within 355 of zero;
    // 178 + 100 = 278 is then clamped to 127.
    __m128i lo = _mm_add_epi16(_mm_unpacklo_epi16(t, t), y_lo);
    __m128i hi = _mm_add_epi16(_mm_unpackhi_epi16(t, t), y_hi);
    return _mm_xor_si128(_mm_packs_epi16(lo, hi), flip);
}

// Blocks 0 and 1 hold chroma; 2 to 5 hold luma as top left, top right, bottom left and bottom
// right.
static void colour_row(const ChromaTerms* c, const int16_t (*blocks)[64], int y, int is_signed, RowBytes* out)
{
    // Row y = 10 lies in the lower half, so this selects row 2 of block 4, at sample offset 16.
    const int16_t* left = blocks[2 + (y >> 3) * 2] + (y & 7) * 8;
    // The same row of the neighbouring luma block is 64 samples on, which needs the blocks to be
    // contiguous.
    const int16_t* right = left + 64;
    __m128i y_lo = _mm_loadu_si128((const __m128i*)left);
    __m128i y_hi = _mm_loadu_si128((const __m128i*)right);
    __m128i flip = _mm_set1_epi8(is_signed ? 0 : (char)0x80);
    // Two pixel rows share one chroma row: y = 10 and y = 11 both start at term 40.
    int ci = (y >> 1) * 8;
    _mm_storeu_si128((__m128i*)out->r, channel_row(c->r + ci, y_lo, y_hi, flip));
    _mm_storeu_si128((__m128i*)out->g, channel_row(c->g + ci, y_lo, y_hi, flip));
    _mm_storeu_si128((__m128i*)out->b, channel_row(c->b + ci, y_lo, y_hi, flip));
}

// Expects bytes zero-extended to 16-bit lanes. Red lands in bits 0-4, green in 5-9, blue in 10-14:
// r = 255, g = 128, b = 8 gives 0x061F before stp is added.
static inline __m128i pack15(__m128i r, __m128i g, __m128i b, __m128i stp)
{
    __m128i p = _mm_srli_epi16(r, 3);
    p = _mm_or_si128(p, _mm_slli_epi16(_mm_srli_epi16(g, 3), 5));
    p = _mm_or_si128(p, _mm_slli_epi16(_mm_srli_epi16(b, 3), 10));
    return _mm_or_si128(p, stp);
}

static void store_row15(const RowBytes* row, unsigned stp, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i vstp = _mm_set1_epi16((short)stp);
    __m128i r = _mm_loadu_si128((const __m128i*)row->r);
    __m128i g = _mm_loadu_si128((const __m128i*)row->g);
    __m128i b = _mm_loadu_si128((const __m128i*)row->b);
    __m128i lo = pack15(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero), vstp);
    __m128i hi = pack15(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero), vstp);
    _mm_storeu_si128((__m128i*)out, lo);
    _mm_storeu_si128((__m128i*)(out + 16), hi);
}

#else

// Clamping has to come before sample_byte, since chroma plus luma can leave the byte range.
static inline int clamp_sample(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

static void chroma_terms(const int16_t* cr, const int16_t* cb, ChromaTerms* c)
{
    for (int i = 0; i < 64; i++) {
        float fr = (float)cr[i];
        float fb = (float)cb[i];
        float gb = -0.3437f * fb;
        float gr = 0.7143f * fr;
        c->r[i] = (int16_t)std::lrintf(1.402f * fr);
        c->g[i] = (int16_t)std::lrintf(gb - gr);
        c->b[i] = (int16_t)std::lrintf(1.772f * fb);
    }
}

static void colour_row(const ChromaTerms* c, const int16_t (*blocks)[64], int y, int is_signed, RowBytes* out)
{
    for (int x = 0; x < 16; x++) {
        // Pixel x = 9, y = 10 takes chroma term 44 and sample 17 of luma block 5.
        int ci = (y >> 1) * 8 + (x >> 1);
        int luma = blocks[2 + (y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
        out->r[x] = (uint8_t)sample_byte(clamp_sample(c->r[ci] + luma), is_signed);
        out->g[x] = (uint8_t)sample_byte(clamp_sample(c->g[ci] + luma), is_signed);
        out->b[x] = (uint8_t)sample_byte(clamp_sample(c->b[ci] + luma), is_signed);
    }
}

static void store_row15(const RowBytes* row, unsigned stp, uint8_t* out)
{
    for (int x = 0; x < 16; x++) {
        unsigned p =
            (unsigned)(row->r[x] >> 3) | (unsigned)(row->g[x] >> 3) << 5 | (unsigned)(row->b[x] >> 3) << 10 | stp;
        // The low byte is written first whatever the host's byte order, so 0x061F is stored as
        // 0x1F, 0x06.
        out[2 * x] = (uint8_t)p;
        out[2 * x + 1] = (uint8_t)(p >> 8);
    }
}

#endif

static void store_row24(const RowBytes* row, uint8_t* out)
{
    for (int x = 0; x < 16; x++) {
        out[3 * x] = row->r[x];
        out[3 * x + 1] = row->g[x];
        out[3 * x + 2] = row->b[x];
    }
}

// Decodes six blocks in stream order, Cr, Cb and then four luma, and converts them row by row. The
// first two use the chroma quantiser table, the others the luma one.
static void decode_colour(void)
{
    int16_t blocks[6][64];
    int ok = 1;
    // Stops at the first block that fails, leaving that block and the later ones without usable
    // samples.
    for (int i = 0; i < 6 && ok; i++)
        ok = mdec_decode_block(i < 2 ? g_mdec.quant_chroma : g_mdec.quant_luma, blocks[i]);
    // One failure blanks the whole macroblock, including blocks already decoded. In offset form
    // each colour byte is then 0x80, which packs to 0x4210 at 15 bits without stp.
    if (!ok)
        std::memset(blocks, 0, sizeof blocks);
    ChromaTerms c;
    chroma_terms(blocks[0], blocks[1], &c);
    // Only the 15-bit format has room for this bit, so the 24-bit path ignores it.
    const unsigned stp = g_mdec.stp ? 0x8000u : 0u;
    const int depth24 = g_mdec.depth == MDEC_DEPTH_24BIT;
    for (int y = 0; y < 16; y++) {
        RowBytes row;
        colour_row(&c, blocks, y, g_mdec.is_signed, &row);
        if (depth24)
            store_row24(&row, g_mdec.out + y * 48);
        else
            store_row15(&row, stp, g_mdec.out + y * 32);
    }
    // Sixteen rows of 48 or 32 bytes; the 24-bit unit fills the output buffer exactly.
    g_mdec.out_size = depth24 ? 768 : 512;
}

void mdec_decode_macroblock(void)
{
    switch (g_mdec.depth) {
    case MDEC_DEPTH_4BIT: decode_grey4(); break;
    case MDEC_DEPTH_8BIT: decode_grey8(); break;
    default: decode_colour(); break;
    }
    // The decoders set out_size but leave the position alone, so it is rewound here for each new
    // unit.
    g_mdec.out_pos = 0;
}
