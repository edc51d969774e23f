// XA-ADPCM decoding of one sector: 18 sound groups of 128 bytes, each with 8 units of 28
// four-bit samples (or 4 units of eight-bit samples) predicted from the channel's last two.
#include "console/xa/xa.h"

#include "base/sector.h"
#include "console/spu/spu_adpcm.h"

namespace {

enum {
    kSubmode = 18,
    kCoding = 19,
    kGroups = 18,
    kGroupSize = 128,
    kFirstGroup = kMode2DataStart, // the sound groups are the sector's Mode 2 data
    kUnitSamples = 28,
};

void fill_format(const uint8_t* sector, XaFormat* format)
{
    const uint8_t coding = sector[kCoding];
    format->channels = (coding & 3) == 1 ? 2 : 1;
    format->sample_rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
    format->bits_per_sample = ((coding >> 4) & 3) == 1 ? 8 : 4;
    format->file = sector[16];
    format->channel = sector[17];
    format->submode = sector[kSubmode];
    format->end_of_file = sector[kSubmode] >> 7;
}

// The raw sample of unit `unit` at time k of a group, in bits 12-15 (4-bit) or 8-15
// (8-bit) of a 16-bit value.
int16_t raw_sample(const uint8_t* group, int unit, int k, bool eight_bit)
{
    if (eight_bit)
        return (int16_t)(group[16 + 4 * k + unit] << 8);
    const uint8_t byte = group[16 + 4 * k + (unit >> 1)];
    const int nibble = (unit & 1) ? byte >> 4 : byte & 0xF;
    return (int16_t)(nibble << 12);
}

// Decodes the 28 samples of one unit on one channel's history, writing every `stride`-th
// output slot.
void decode_unit(const uint8_t* group, int unit, bool eight_bit, int32_t* history, int16_t* out, int stride)
{
    const uint8_t parameter = group[4 + unit];
    const int shift = adpcm_shift(parameter);
    // Two filter bits: XA audio has only the first four filters.
    const int32_t* k = kAdpcmFilters[(parameter >> 4) & 3];
    for (int i = 0; i < kUnitSamples; i++) {
        const int32_t v = adpcm_predict(raw_sample(group, unit, i, eight_bit) >> shift, k, history[0], history[1]);
        history[1] = history[0];
        history[0] = v;
        out[i * stride] = (int16_t)v;
    }
}

} // namespace

int vorl_xa_is_audio_sector(const uint8_t* sector) { return (sector[kSubmode] & 0x24) == 0x24; }

int vorl_xa_subheader_format(const uint8_t* sector, XaFormat* format)
{
    if (!vorl_xa_is_audio_sector(sector))
        return 0;
    fill_format(sector, format);
    return 1;
}

void vorl_xa_decoder_reset(XaDecoder* decoder) { *decoder = XaDecoder {{0, 0}, {0, 0}, -1}; }

int vorl_xa_decode_sector(XaDecoder* decoder, const uint8_t* sector, int16_t* samples, XaFormat* format)
{
    if (!vorl_xa_is_audio_sector(sector))
        return 0;
    const int coding = sector[kCoding];
    if (coding != decoder->last_coding) {
        // Another coding: the history belongs to another kind of sound.
        decoder->history_left[0] = decoder->history_left[1] = 0;
        decoder->history_right[0] = decoder->history_right[1] = 0;
        decoder->last_coding = coding;
    }
    XaFormat f;
    fill_format(sector, &f);
    if (format)
        *format = f;
    const bool eight_bit = f.bits_per_sample == 8;
    const int units = eight_bit ? 4 : 8;
    int16_t* out = samples;
    for (int g = 0; g < kGroups; g++) {
        const uint8_t* group = sector + kFirstGroup + g * kGroupSize;
        if (f.channels == 2) {
            // Even units left, odd units right, each pair side by side in time.
            for (int u = 0; u < units; u += 2) {
                decode_unit(group, u, eight_bit, decoder->history_left, out, 2);
                decode_unit(group, u + 1, eight_bit, decoder->history_right, out + 1, 2);
                out += 2 * kUnitSamples;
            }
        } else {
            for (int u = 0; u < units; u++) {
                decode_unit(group, u, eight_bit, decoder->history_left, out, 1);
                out += kUnitSamples;
            }
        }
    }
    return (int)(out - samples) / f.channels;
}
