// 16-bit PCM into SPU-ADPCM: every block of 28 samples tries each prediction filter and
// shift from the same history and keeps the pair that decodes closest to the input, the
// decoded samples being exactly what the SPU will play.
#include "console/snd/snd_internal.h"

#include "base/byte_order.h"

#include <cstdint>

#include "console/spu/spu_adpcm.h"

namespace {

enum { BLOCK_SAMPLES = 28, BLOCK_BYTES = 16, FILTERS = 5, SHIFTS = 13 };

struct History {
    int32_t h1; // newest
    int32_t h2;
};

// (difference x 2^shift) / 4096, rounded half away from zero, kept to a nibble.
int32_t quantise(int32_t difference, int shift)
{
    const int64_t scaled = (int64_t)difference << shift;
    const int64_t magnitude = ((scaled < 0 ? -scaled : scaled) + 2048) / 4096;
    const int64_t q = scaled < 0 ? -magnitude : magnitude;
    return (int32_t)(q < -8 ? -8 : q > 7 ? 7 : q);
}

// Encodes one block with one filter and shift, moving the history on; the nibbles go to
// `nibbles` when given. Returns the summed squared error.
int64_t encode_with(const int32_t* samples, int filter, int shift, History* history, int32_t* nibbles)
{
    const int32_t* k = kAdpcmFilters[filter];
    int64_t error = 0;
    for (int i = 0; i < BLOCK_SAMPLES; i++) {
        const int32_t prediction = adpcm_sum(0, k, history->h1, history->h2);
        const int32_t nibble = quantise(samples[i] - prediction, shift);
        const int32_t decoded =
            adpcm_predict((int16_t)(uint16_t)(nibble << 12) >> shift, k, history->h1, history->h2);
        history->h2 = history->h1;
        history->h1 = decoded;
        const int64_t d = samples[i] - decoded;
        error += d * d;
        if (nibbles)
            nibbles[i] = nibble;
    }
    return error;
}

void read_block(const AdpcmJob* job, int32_t samples, int32_t block, int32_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; i++) {
        const int32_t n = block * BLOCK_SAMPLES + i;
        if (n >= samples) {
            out[i] = 0;
            continue;
        }
        uint16_t raw = base_read_le16(reinterpret_cast<const uint8_t*>(job->pcm + n));
        if (job->swap)
            raw = (uint16_t)(raw >> 8 | raw << 8);
        out[i] = (int16_t)raw;
    }
}

void encode_block(const int32_t* samples, History* history, uint8_t flags, uint8_t* out)
{
    int best_filter = 0;
    int best_shift = 0;
    int64_t best_error = INT64_MAX;
    for (int filter = 0; filter < FILTERS; filter++)
        for (int shift = 0; shift < SHIFTS; shift++) {
            History trial = *history;
            const int64_t error = encode_with(samples, filter, shift, &trial, nullptr);
            if (error < best_error) {
                best_error = error;
                best_filter = filter;
                best_shift = shift;
            }
        }
    int32_t nibbles[BLOCK_SAMPLES];
    encode_with(samples, best_filter, best_shift, history, nibbles);
    out[0] = (uint8_t)(best_filter << 4 | best_shift);
    out[1] = flags;
    for (int i = 0; i < BLOCK_SAMPLES / 2; i++)
        out[2 + i] = (uint8_t)((nibbles[2 * i] & 0xF) | (nibbles[2 * i + 1] & 0xF) << 4);
}

} // namespace

int32_t vorl_snd_adpcm_size(int32_t size)
{
    if (size <= 0)
        return 0;
    return (size / 2 + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES * BLOCK_BYTES;
}

int32_t vorl_snd_encode_adpcm(const AdpcmJob* job)
{
    if (!job || !job->pcm || !job->out || job->size <= 0)
        return -1;
    const int32_t samples = job->size / 2;
    const int32_t blocks = (samples + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
    const int32_t loop_block = job->loop ? job->loop_start / (2 * BLOCK_SAMPLES) : -1;
    History history {0, 0};
    for (int32_t block = 0; block < blocks; block++) {
        int32_t pcm[BLOCK_SAMPLES];
        read_block(job, samples, block, pcm);
        uint8_t flags = 0;
        if (block == blocks - 1)
            flags = job->loop ? (SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT) : SPU_BLOCK_LOOP_END;
        if (block == loop_block)
            flags |= SPU_BLOCK_LOOP_START;
        encode_block(pcm, &history, flags, job->out + (size_t)block * BLOCK_BYTES);
    }
    return blocks * BLOCK_BYTES;
}
