#pragma once

// The console's ADPCM, shared by the SPU's voices, XA audio, the sound-bank encoder and the
// gallery: a 4-bit (or 8-bit) value placed in the top of a 16-bit sample, shifted down by
// the block's shift, plus a prediction from the two samples before it.

#include <cstdint>

#include "base/saturate.h"

// Prediction filter pairs (k0, k1) by filter number. SPU-ADPCM uses all five; XA-ADPCM
// has two filter bits and so only the first four.
inline constexpr int32_t kAdpcmFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// A block's shift from its parameter byte: 13 to 15 act as 9 on the console.
inline int adpcm_shift(uint8_t parameter)
{
    const int shift = parameter & 0xF;
    return shift >= 13 ? 9 : shift;
}

// `scaled` (the value already placed and shifted) plus the prediction of filter pair k
// from h1 (newest) and h2, not yet limited: the prediction alone for a `scaled` of 0.
// raw + (p >> 6) equals (p + (raw << 6)) >> 6: with the value and the rounding added to the
// older sample's product ahead, only one multiply, an add and the shift lie on the chain
// from one sample to the next.
inline int32_t adpcm_sum(int32_t scaled, const int32_t* k, int32_t h1, int32_t h2)
{
    return (k[0] * h1 + (k[1] * h2 + (scaled * 64 + 32))) >> 6;
}

// One decoded sample: adpcm_sum clamped to 16 bits.
inline int32_t adpcm_predict(int32_t scaled, const int32_t* k, int32_t h1, int32_t h2)
{
    return base_clamp16(adpcm_sum(scaled, k, h1, h2));
}

// One 16-byte SPU-ADPCM block into 28 samples, the history (newest first) carried on.
void vorl_snd_adpcm_decode_block(const uint8_t* block, int16_t* out, int16_t* history);
