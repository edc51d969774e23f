#pragma once

// The console's ADPCM, shared by the SPU's voices, XA audio, the sound-bank encoder and the
// gallery: a 4-bit (or 8-bit) value placed in the top of a 16-bit sample, shifted down by
// the block's shift, plus a prediction from the two samples before it.

#include <cstdint>

// Prediction filter pairs (k0, k1) by filter number. SPU-ADPCM uses all five; XA-ADPCM
// has two filter bits and so only the first four.
inline constexpr int32_t kAdpcmFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// A block's shift from its parameter byte: 13 to 15 act as 9 on the console.
inline int adpcm_shift(uint8_t parameter)
{
    const int shift = parameter & 0xF;
    return shift >= 13 ? 9 : shift;
}

// One decoded sample: `scaled` (the value already placed and shifted) plus the prediction
// of filter pair k from h1 (newest) and h2, clamped to 16 bits.
inline int32_t adpcm_predict(int32_t scaled, const int32_t* k, int32_t h1, int32_t h2)
{
    const int32_t v = scaled + ((k[0] * h1 + k[1] * h2 + 32) >> 6);
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// One 16-byte SPU-ADPCM block into 28 samples, the history (newest first) carried on.
void vorl_snd_adpcm_decode_block(const uint8_t* block, int16_t* out, int16_t* history);
