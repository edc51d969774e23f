// SPU-ADPCM: one 16-byte block of sound RAM into 28 samples, the prediction history
// carried from block to block in the voice.
#include "console/spu/spu_internal.h"

#include "console/spu/spu_adpcm.h"

void vorl_snd_adpcm_decode_block(const uint8_t* block, int16_t* out, int16_t* history)
{
    const int shift = adpcm_shift(block[0]);
    int filter = (block[0] >> 4) & 7;
    if (filter > 4)
        filter = 4;
    const int32_t* k = kAdpcmFilters[filter];
    // The nibbles, scaled, first: that part has no carried state and vectorises, in 16
    // bits. Without prediction (filter 0) they are the samples themselves.
    int16_t raw[28];
    const uint8_t* data = block + 2;
    for (int i = 0; i < 14; i++) {
        raw[2 * i] = (int16_t)((int16_t)(uint16_t)(data[i] << 12) >> shift);
        raw[2 * i + 1] = (int16_t)((int16_t)(uint16_t)((data[i] & 0xF0) << 8) >> shift);
    }
    int32_t h1 = history[0];
    int32_t h2 = history[1];
    if (filter == 0) {
        for (int i = 0; i < 28; i++)
            out[i] = raw[i];
        h1 = raw[27];
        h2 = raw[26];
    } else {
        // The limit is rarely reached: a predicted branch keeps it off the chain from one
        // sample to the next, where a conditional move would sit.
        for (int i = 0; i < 28; i++) {
            int32_t sample = adpcm_sum(raw[i], k, h1, h2);
            if ((uint32_t)(sample + 32768) > 0xFFFF) [[unlikely]]
                sample = base_clamp16(sample);
            out[i] = (int16_t)sample;
            h2 = h1;
            h1 = sample;
        }
    }
    history[0] = (int16_t)h1;
    history[1] = (int16_t)h2;
}

void vorl_snd_decode_block(int voice)
{
    SpuVoiceState& v = spu_voices[voice];
    const uint32_t address = v.current_address & 0x7FFF0;
    const uint8_t* block = spu_ram + address;
    vorl_snd_adpcm_decode_block(block, v.decoded, v.history);
    if ((block[1] & SPU_BLOCK_LOOP_START) && !v.loop_set)
        v.loop_address = address;
    if ((address & 0x7FFF0) == (spu_common.irq_address & 0x7FFF0))
        spu_irq_fire();
}
