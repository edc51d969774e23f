// Reading voice attributes back: registers as the SDK reports them, key status and
// envelope.
#include "console/spu/spu_internal.h"

namespace {

// Reads voices back from spu_voices and spu_side, splitting the two packed ADSR registers into
// rates, a level and the mode numbers the setters accept. The small decoders do the splitting for
// both the whole-voice read and the single getters. Envelope, key status and last output are read
// under the SPU mutex. For an invalid voice some getters write 0 and others leave the output
// untouched, so a caller should not count on either without checking the getter.
int32_t attack_mode(uint16_t adsr1) { return (adsr1 & 0x8000) ? 5 : 1; }

// The top two bits of a 16-bit register give an index of 0 to 3, so the table cannot be overrun. A
// mode the setter did not know was stored as 0 and reads back as 1.
int32_t sustain_mode(uint16_t adsr2)
{
    static const int32_t kModes[4] = {1, 3, 5, 7};
    return kModes[adsr2 >> 14];
}

// Any mode but 7 was stored as a clear bit, so it reads back as 3.
int32_t release_mode(uint16_t adsr2) { return (adsr2 & 0x20) ? 7 : 3; }

// The mask comes before the signed cast, so the result is 0 to 127 and never negative.
int16_t attack_rate(uint16_t adsr1) { return (int16_t)((adsr1 >> 8) & 0x7F); }
int16_t decay_rate(uint16_t adsr1) { return (int16_t)((adsr1 >> 4) & 0xF); }
int16_t sustain_level(uint16_t adsr1) { return (int16_t)(adsr1 & 0xF); }
int16_t sustain_rate(uint16_t adsr2) { return (int16_t)((adsr2 >> 6) & 0x7F); }
int16_t release_rate(uint16_t adsr2) { return (int16_t)(adsr2 & 0x1F); }

// The volume as it sounds now: the register's gain over the voice's last output.
int16_t current_volume(int16_t reg, int16_t output)
{
    // The left shift drops bit 15 and makes bit 14 the sign, so 0x4000 to 0x7FFF are negative
    // gains. 0x3FFF becomes 32766, and an output of 10000 then gives 9999. The product is at most
    // 2 to the 30th, which fits in 32 bits.
    return (int16_t)(((int32_t)(int16_t)(uint16_t)((uint16_t)reg << 1) * output) >> 15);
}

// The voice must already be checked. attr->voice and attr->mask are left as the caller set them.
void fill_attr(int voice, SpuVoiceAttr* a)
{
    SpuLock lock;
    const SpuVoiceState& v = spu_voices[voice];
    // Bit 15 is dropped: a sweep register of 0x803F reads as 0x003F, with mode 0 reported beside
    // it.
    a->volume = {(int16_t)(v.volume_left & 0x7FFF), (int16_t)(v.volume_right & 0x7FFF)};
    a->volmode = {0, 0};
    a->volumex = {current_volume(v.volume_left, v.output), current_volume(v.volume_right, v.output)};
    a->pitch = v.pitch;
    // The note last set, not one worked out from the pitch; setting a pitch directly does not
    // change it.
    a->note = spu_side.note[voice];
    a->sample_note = spu_side.sample_note[voice];
    // The level at this moment, so two reads of a sounding voice can differ.
    a->envx = (int16_t)v.envelope_level;
    a->addr = v.start_address;
    a->loop_addr = v.loop_address;
    a->a_mode = attack_mode(v.adsr1);
    a->s_mode = sustain_mode(v.adsr2);
    a->r_mode = release_mode(v.adsr2);
    a->ar = (uint16_t)attack_rate(v.adsr1);
    a->dr = (uint16_t)decay_rate(v.adsr1);
    a->sr = (uint16_t)sustain_rate(v.adsr2);
    a->rr = (uint16_t)release_rate(v.adsr2);
    a->sl = (uint16_t)sustain_level(v.adsr1);
    a->adsr1 = v.adsr1;
    a->adsr2 = v.adsr2;
}

} // namespace

// The key status of a voice (mutex held): 0 off, 1 sounding, 2 released, 3 level 0.
static int32_t spu_key_status(int voice)
{
    const SpuVoiceState& v = spu_voices[voice];
    switch (v.envelope_state) {
    case SPU_ENV_OFF: return 0;
    case SPU_ENV_RELEASE: return 2;
    // Key-on starts the level at 0, so a voice reads 3 until its envelope rises.
    default: return v.envelope_level != 0 ? 1 : 3;
    }
}

// Fills attr for the lowest voice set in attr->voice and ignores higher bits; with no voice bit
// set, attr is unchanged.
void SpuGetVoiceAttr(SpuVoiceAttr* attr)
{
    for (int i = 0; i < SPU_VOICE_COUNT; i++) {
        if (attr->voice & (1u << i)) {
            fill_attr(i, attr);
            return;
        }
    }
}

void SpuNGetVoiceAttr(int32_t voice, SpuVoiceAttr* attr)
{
    if (spu_voice_valid(voice))
        fill_attr(voice, attr);
}

// With several bits set, only the lowest voice is reported; -1 means no voice bit was set.
int32_t SpuGetKeyStatus(uint32_t voice_bit)
{
    SpuLock lock;
    for (int i = 0; i < SPU_VOICE_COUNT; i++)
        if (voice_bit & (1u << i))
            return spu_key_status(i);
    return -1;
}

// status needs room for SPU_VOICE_COUNT entries; the one lock makes them a snapshot of the same
// moment.
void SpuGetAllKeysStatus(char* status)
{
    SpuLock lock;
    for (int i = 0; i < SPU_VOICE_COUNT; i++)
        status[i] = (char)spu_key_status(i);
}

// status[0] belongs to the first voice after clipping: a range from 4 puts voice 4 there, and one
// from -3 puts voice 0 there. An empty range writes nothing.
int32_t SpuRGetAllKeysStatus(int32_t min_voice, int32_t max_voice, char* status)
{
    const int32_t first = min_voice < 0 ? 0 : min_voice;
    const int32_t last = max_voice > SPU_VOICE_COUNT - 1 ? SPU_VOICE_COUNT - 1 : max_voice;
    SpuLock lock;
    for (int32_t i = first; i <= last; i++)
        status[i - first] = (char)spu_key_status(i);
    return 0;
}

// Both values come from one hold of the lock, so the status agrees with the level.
void SpuGetVoiceEnvelopeAttr(int32_t voice, int32_t* key_status, int16_t* envx)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock;
    *key_status = spu_key_status(voice);
    *envx = (int16_t)spu_voices[voice].envelope_level;
}

void SpuGetVoiceEnvelope(int32_t voice, int16_t* envx)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock;
    *envx = (int16_t)spu_voices[voice].envelope_level;
}

void SpuGetVoiceVolume(int32_t voice, int16_t* left, int16_t* right)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock;
    *left = (int16_t)(spu_voices[voice].volume_left & 0x7FFF);
    *right = (int16_t)(spu_voices[voice].volume_right & 0x7FFF);
}

// The modes are given as 0 even for a sweep, as in fill_attr. An invalid voice leaves all four
// outputs untouched.
void SpuGetVoiceVolumeAttr(int32_t voice, int16_t* left, int16_t* right, int16_t* left_mode, int16_t* right_mode)
{
    if (!spu_voice_valid(voice))
        return;
    SpuGetVoiceVolume(voice, left, right);
    *left_mode = *right_mode = 0;
}

// Unlike SpuGetVoiceVolume, this follows the voice's last output sample, so it can be negative. An
// invalid voice gives 0 on both sides.
void SpuGetVoiceVolumeX(int32_t voice, int16_t* left, int16_t* right)
{
    if (!spu_voice_valid(voice)) {
        *left = *right = 0;
        return;
    }
    SpuLock lock;
    const SpuVoiceState& v = spu_voices[voice];
    *left = current_volume(v.volume_left, v.output);
    *right = current_volume(v.volume_right, v.output);
}

void SpuGetVoicePitch(int32_t voice, uint16_t* pitch)
{
    if (spu_voice_valid(voice))
        *pitch = spu_voices[voice].pitch;
}

// Returns what was last set as a note, even if the pitch has been changed since.
void SpuGetVoiceNote(int32_t voice, uint16_t* note)
{
    if (spu_voice_valid(voice))
        *note = spu_side.note[voice];
}

void SpuGetVoiceSampleNote(int32_t voice, uint16_t* note)
{
    if (spu_voice_valid(voice))
        *note = spu_side.sample_note[voice];
}

void SpuGetVoiceStartAddr(int32_t voice, uint32_t* addr)
{
    if (spu_voice_valid(voice))
        *addr = spu_voices[voice].start_address;
}

void SpuGetVoiceLoopStartAddr(int32_t voice, uint32_t* addr)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock; // the mixer moves it when a block carries the loop-start flag
    *addr = spu_voices[voice].loop_address;
}

void SpuGetVoiceAR(int32_t voice, int16_t* rate)
{
    if (spu_voice_valid(voice))
        *rate = attack_rate(spu_voices[voice].adsr1);
}

void SpuGetVoiceDR(int32_t voice, int16_t* rate)
{
    if (spu_voice_valid(voice))
        *rate = decay_rate(spu_voices[voice].adsr1);
}

void SpuGetVoiceSR(int32_t voice, int16_t* rate)
{
    if (spu_voice_valid(voice))
        *rate = sustain_rate(spu_voices[voice].adsr2);
}

void SpuGetVoiceRR(int32_t voice, int16_t* rate)
{
    if (spu_voice_valid(voice))
        *rate = release_rate(spu_voices[voice].adsr2);
}

void SpuGetVoiceSL(int32_t voice, int16_t* level)
{
    if (spu_voice_valid(voice))
        *level = sustain_level(spu_voices[voice].adsr1);
}

// An invalid voice gives mode 0, which attack_mode never returns, so the mode tells it from a real
// rate of 0.
void SpuGetVoiceARAttr(int32_t voice, int16_t* rate, int32_t* mode)
{
    const bool ok = spu_voice_valid(voice);
    *rate = ok ? attack_rate(spu_voices[voice].adsr1) : 0;
    *mode = ok ? attack_mode(spu_voices[voice].adsr1) : 0;
}

// As with the attack, mode 0 marks an invalid voice; a real one gives 1, 3, 5 or 7.
void SpuGetVoiceSRAttr(int32_t voice, int16_t* rate, int32_t* mode)
{
    const bool ok = spu_voice_valid(voice);
    *rate = ok ? sustain_rate(spu_voices[voice].adsr2) : 0;
    *mode = ok ? sustain_mode(spu_voices[voice].adsr2) : 0;
}

// A real voice gives mode 3 or 7, so 0 again marks an invalid one.
void SpuGetVoiceRRAttr(int32_t voice, int16_t* rate, int32_t* mode)
{
    const bool ok = spu_voice_valid(voice);
    *rate = ok ? release_rate(spu_voices[voice].adsr2) : 0;
    *mode = ok ? release_mode(spu_voices[voice].adsr2) : 0;
}

// The lock keeps the five values from one state of the registers. An adsr1 of 0x80FF gives ar 0,
// dr 15 and sl 15.
void SpuGetVoiceADSR(int32_t voice, int16_t* ar, int16_t* dr, int16_t* sr, int16_t* rr, int16_t* sl)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock;
    const SpuVoiceState& v = spu_voices[voice];
    *ar = attack_rate(v.adsr1);
    *dr = decay_rate(v.adsr1);
    *sr = sustain_rate(v.adsr2);
    *rr = release_rate(v.adsr2);
    *sl = sustain_level(v.adsr1);
}

void SpuGetVoiceADSRAttr(int32_t voice, int16_t* ar, int16_t* dr, int16_t* sr, int16_t* rr, int16_t* sl,
                         int32_t* a_mode, int32_t* s_mode, int32_t* r_mode)
{
    if (!spu_voice_valid(voice))
        return;
    // Held across the inner call, which locks again, so the modes come from the same registers as
    // the rates.
    SpuLock lock;
    SpuGetVoiceADSR(voice, ar, dr, sr, rr, sl);
    *a_mode = attack_mode(spu_voices[voice].adsr1);
    *s_mode = sustain_mode(spu_voices[voice].adsr2);
    *r_mode = release_mode(spu_voices[voice].adsr2);
}
