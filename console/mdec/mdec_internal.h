// Shared state of the MDEC stage, split over its source files.
#pragma once

#include "console/mdec/mdec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#define MDEC_OUT_BUFFER 768

// SSE2 paths compute exactly what the scalar ones do (the same single-precision operations
// in the same order, rounding by the default mode), only several lanes at once.
#if defined(__SSE2__) && !defined(MDEC_NO_SIMD)
#define MDEC_SIMD 1
#else
#define MDEC_SIMD 0
#endif
// The transform also has an 8-lane AVX path, chosen at run time where the processor and
// the system support it.
#if MDEC_SIMD && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MDEC_AVX 1
#else
#define MDEC_AVX 0
#endif

struct MdecState {
    // Input: 16-bit codes from in_base + in_pos up to in_base + in_end (byte offsets).
    const uint8_t* in_base;
    size_t in_pos;
    size_t in_end;
    int depth;
    int is_signed;
    int stp;
    uint8_t out[MDEC_OUT_BUFFER];
    int out_size;
    int out_pos;
    DecDCTCallback in_callback;
    DecDCTCallback out_callback;
    int in_pending;
    int out_pending;
    int dispatch_depth;
    int tables_ready;
    uint8_t zigzag[64];
    float basis[8][8]; // [sample][frequency]
    float basis_t[8][8]; // [frequency][sample], the same values for row-wise sums
    int quant_chroma[64]; // zig-zag order
    int quant_luma[64];
    int use_avx; // set when the tables are built
};

extern MdecState g_mdec;

// Builds the zig-zag order, the basis and the default quantisation tables once.
void mdec_init_tables(void);

// Reloads both quantisation tables from the default matrix.
void mdec_load_default_quant(void);

// Decodes the next block of the input into 64 samples (-128..127, raster order).
// Returns 0 when no code was left (the samples are then undefined).
int mdec_decode_block(const int* quant, int16_t samples[64]);

// Decodes the next output unit for the current depth into g_mdec.out.
void mdec_decode_macroblock(void);

static inline uint16_t mdec_read_u16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
