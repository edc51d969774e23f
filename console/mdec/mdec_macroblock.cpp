// Output units of the MDEC: grey blocks at 4 and 8 bits, colour macroblocks at 24 and 15
// bits. Colour conversion is single precision with rounding to nearest, ties to even.
#include "console/mdec/mdec_internal.h"

#include <cmath>

static inline int clamp_sample(int v)
{
    return v < -128 ? -128 : (v > 127 ? 127 : v);
}

// A sample as the output byte: offset to 0..255, or its two's-complement byte.
static inline unsigned sample_byte(int v, int is_signed)
{
    return is_signed ? (unsigned)v & 0xFF : (unsigned)(v + 128);
}

static void decode_grey4(void)
{
    int16_t v[64];
    if (!mdec_decode_block(g_mdec.quant_luma, v))
        std::memset(v, 0, sizeof v);
    for (int i = 0; i < 32; i++) {
        int even = v[2 * i];
        int odd = v[2 * i + 1];
        unsigned byte;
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
    for (int i = 0; i < 64; i++)
        g_mdec.out[i] = (uint8_t)sample_byte(v[i], g_mdec.is_signed);
    g_mdec.out_size = 64;
}

// The chroma terms of the 64 chroma positions, each shared by four pixels.
struct ChromaTerms {
    int r[64];
    int g[64];
    int b[64];
};

static void chroma_terms(const int16_t* cr, const int16_t* cb, ChromaTerms* c)
{
    for (int i = 0; i < 64; i++) {
        float fr = (float)cr[i];
        float fb = (float)cb[i];
        float gb = -0.3437f * fb;
        float gr = 0.7143f * fr;
        c->r[i] = (int)std::lrintf(1.402f * fr);
        c->g[i] = (int)std::lrintf(gb - gr);
        c->b[i] = (int)std::lrintf(1.772f * fb);
    }
}

static void decode_colour(void)
{
    int16_t blocks[6][64];
    int ok = 1;
    for (int i = 0; i < 6 && ok; i++)
        ok = mdec_decode_block(i < 2 ? g_mdec.quant_chroma : g_mdec.quant_luma, blocks[i]);
    if (!ok)
        std::memset(blocks, 0, sizeof blocks);
    ChromaTerms c;
    chroma_terms(blocks[0], blocks[1], &c);
    const int is_signed = g_mdec.is_signed;
    const unsigned stp = g_mdec.stp ? 0x8000u : 0u;
    const int depth24 = g_mdec.depth == MDEC_DEPTH_24BIT;
    uint8_t* out = g_mdec.out;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            int ci = (y >> 1) * 8 + (x >> 1);
            int luma = blocks[2 + (y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
            unsigned r = sample_byte(clamp_sample(c.r[ci] + luma), is_signed);
            unsigned g = sample_byte(clamp_sample(c.g[ci] + luma), is_signed);
            unsigned b = sample_byte(clamp_sample(c.b[ci] + luma), is_signed);
            if (depth24) {
                out[0] = (uint8_t)r;
                out[1] = (uint8_t)g;
                out[2] = (uint8_t)b;
                out += 3;
            } else {
                unsigned p = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | stp;
                out[0] = (uint8_t)p;
                out[1] = (uint8_t)(p >> 8);
                out += 2;
            }
        }
    }
    g_mdec.out_size = depth24 ? 768 : 512;
}

void mdec_decode_macroblock(void)
{
    switch (g_mdec.depth) {
    case MDEC_DEPTH_4BIT:
        decode_grey4();
        break;
    case MDEC_DEPTH_8BIT:
        decode_grey8();
        break;
    default:
        decode_colour();
        break;
    }
    g_mdec.out_pos = 0;
}
