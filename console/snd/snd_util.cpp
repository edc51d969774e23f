// Single tones of a bank on a voice (the game's sound effects), the voice volume and pitch
// calls, the note-to-pitch rule of the library, and reverb through the SPU library.
#include "console/snd/snd_internal.h"

#include "console/spu/spu.h"

#include <cmath>

namespace {

// Turns a request for one tone into a playing voice: the tone is checked against its bank, a voice
// is taken or allocated, and the left and right arguments are stored as volume and pan before
// vorl_snd_voice_note_on starts it. Afterwards the caller addresses the voice by number. Volume
// calls then work directly on spu_voices, while pitch changes go through the note kept in
// snd_voices. The reverb calls pass their values on to the SPU library.
bool voice_number_valid(int32_t voice) { return voice >= 0 && voice < SPU_VOICE_COUNT; }

// The tone record of a playable tone: open bank, existing record, a sample of the bank.
const uint8_t* playable_tone(int32_t bank, int32_t program, int32_t tone)
{
    const VabBank* vab = snd_bank(bank);
    const uint8_t* record = vorl_snd_vab_tone(bank, program, tone);
    if (!vab || !record)
        return nullptr;
    // The number is stored low byte first and read as signed, so 0xFFFF becomes -1 and fails the
    // test below. Samples count from 1, so 0 fails too.
    const int32_t vag = (int16_t)(record[TONE_VAG] | record[TONE_VAG + 1] << 8);
    return (vag >= 1 && vag <= vab->vag_count) ? record : nullptr;
}

// Volume and pan of a tone from the left and right arguments.
void volume_and_pan(int32_t left, int32_t right, int32_t* volume, int32_t* pan)
{
    // The louder side becomes the volume and the ratio of the two the pan, which pan_gains later
    // undoes. Left 100, right 50 gives volume 100, pan 32; left 50, right 100 gives volume 100,
    // pan 95. The zero tests prevent a division by zero when the other argument is negative.
    if (left == right) {
        *pan = 64;
        *volume = snd_clamp127(right);
    } else if (right < left) {
        *pan = left == 0 ? 64 : right * 64 / left;
        *volume = left == 0 ? 0 : snd_clamp127(left);
    } else {
        *pan = right == 0 ? 63 : 127 - left * 64 / right;
        *volume = right == 0 ? 0 : snd_clamp127(right);
    }
}

int16_t key_on(int32_t voice, int32_t bank, int32_t program, int32_t tone, int32_t note, int32_t fine, int32_t left,
               int32_t right)
{
    const uint8_t* record = playable_tone(bank, program, tone);
    if (!record)
        return -1;
    // A negative voice, as SsUtKeyOn passes, asks for allocation by the tone's own priority. This
    // may take over a sounding voice, or fail with -1.
    if (voice < 0)
        voice = vorl_snd_voice_alloc(record[TONE_PRIORITY]);
    if (voice < 0)
        return -1;
    // Must be stored before the note starts, because the note-on computes the volume registers
    // from these two fields.
    volume_and_pan(left, right, &snd_voices[voice].utility_volume, &snd_voices[voice].utility_pan);
    vorl_snd_voice_note_on(voice, SND_OWNER_UTILITY, 0, bank, program, tone, note, fine, 127);
    return (int16_t)voice;
}

double pitch_of(int32_t note, int32_t fine, int32_t centre, int32_t centre_fine)
{
    // Twelve semitones double the pitch, fine counts 1/128 semitone, and 4096 plays the sample at
    // its own rate. Note 72 with centre 60 and no fine parts gives 8192.
    return std::exp2((note - centre + (fine + centre_fine) / 128.0) / 12.0) * 4096.0;
}

int16_t depth_of(int16_t value) { return (int16_t)(snd_clamp127(value) * 32767 / 127); }

} // namespace

int16_t SsUtKeyOn(int16_t bank, int16_t program, int16_t tone, int16_t note, int16_t fine, int16_t volume_left,
                  int16_t volume_right)
{
    SndLock lock;
    return key_on(-1, bank, program, tone, note, fine, volume_left, volume_right);
}

int16_t SsUtKeyOnV(int16_t voice, int16_t bank, int16_t program, int16_t tone, int16_t note, int16_t fine,
                   int16_t volume_left, int16_t volume_right)
{
    if (!voice_number_valid(voice))
        return -1;
    SndLock lock;
    return key_on(voice, bank, program, tone, note, fine, volume_left, volume_right);
}

// Only the voice number counts. Whatever tone the voice plays now is released, even if it has been
// reused since the caller's key on.
int16_t SsUtKeyOff(int16_t voice, int16_t, int16_t, int16_t, int16_t) { return SsUtKeyOffV(voice); }

int16_t SsUtKeyOffV(int16_t voice)
{
    if (!voice_number_valid(voice))
        return -1;
    SndLock lock;
    vorl_snd_voice_off(voice);
    return 0;
}

void SsUtAllKeyOff(int16_t)
{
    SndLock lock;
    // Voices at or above the reserved count keep playing, including ones started there by
    // SsUtKeyOnV.
    for (int voice = 0; voice < snd_settings.reserved_voices; voice++)
        vorl_snd_voice_off(voice);
}

int16_t SsUtSetVVol(int16_t voice, int16_t left, int16_t right)
{
    if (!voice_number_valid(voice))
        return -1;
    SndLock lock;
    // The arguments are masked, not clamped: 127 gives 16383 but 128 gives 0. The value lasts
    // until vorl_snd_voice_update_volume next runs for this voice, which recomputes it from the
    // bank.
    spu_voices[voice].volume_left = (int16_t)((left & 0x7F) * 129);
    spu_voices[voice].volume_right = (int16_t)((right & 0x7F) * 129);
    return 0;
}

// Reverses the scaling of SsUtSetVVol, rounding down: a register of 16383 reads as 127 and one of
// 8191 as 63.
int16_t SsUtGetVVol(int16_t voice, int16_t* left, int16_t* right)
{
    if (!voice_number_valid(voice))
        return -1;
    SndLock lock;
    *left = (int16_t)((spu_voices[voice].volume_left & 0x3FFF) / 129);
    *right = (int16_t)((spu_voices[voice].volume_right & 0x3FFF) / 129);
    return 0;
}

int16_t SsUtChangePitch(int16_t voice, int16_t, int16_t, int16_t, int16_t, int16_t new_note, int16_t new_fine)
{
    if (!voice_number_valid(voice))
        return -1;
    SndLock lock;
    // The new note is stored, not just applied, so later pitch updates start from it. The old note
    // and tone arguments are ignored.
    snd_voices[voice].note = new_note;
    snd_voices[voice].fine = new_fine;
    vorl_snd_voice_update_pitch(voice);
    return 0;
}

uint16_t SsPitchFromNote(int16_t note, int16_t fine, uint8_t centre, uint8_t centre_fine)
{
    return vorl_snd_note_pitch(note, fine, centre, centre_fine);
}

uint16_t vorl_snd_note_pitch(int32_t note, int32_t fine, int32_t centre, int32_t centre_fine)
{
    const double x = pitch_of(note, fine, centre, centre_fine);
    // The cap comes before the conversion to 16 bits. Two octaves up would be 16384 and becomes
    // 16383; lower values round to the nearest, so one semitone up gives 4340.
    return x > 0x3FFF ? 0x3FFF : (uint16_t)(x + 0.5);
}

int16_t SsUtSetReverbType(int16_t type)
{
    // This also refuses SPU_REV_MODE_CLEAR_WA added to a type, so the delay lines cannot be
    // cleared through this call.
    if (type < 0 || type > 9)
        return -1;
    SndLock lock;
    SpuReverbAttr attr {};
    // Only the mode is named in the mask, so the zeroed depth, delay and feedback in attr are not
    // meant to be applied.
    attr.mask = SPU_REV_MODE;
    attr.mode = type;
    SpuSetReverbModeParam(&attr);
    SpuReserveReverbWorkArea(SPU_ON);
    snd_settings.reverb_type = type;
    return type;
}

int16_t SsUtGetReverbType(void)
{
    SndLock lock;
    return (int16_t)snd_settings.reverb_type;
}

void SsUtSetReverbDepth(int16_t left, int16_t right)
{
    SpuReverbAttr attr {};
    attr.mask = SPU_REV_DEPTHL | SPU_REV_DEPTHR;
    attr.depth = {depth_of(left), depth_of(right)};
    SpuSetReverbDepth(&attr);
}

void SsUtSetReverbDelay(int16_t delay) { SpuSetReverbModeDelayTime(delay); }

void SsUtSetReverbFeedback(int16_t feedback) { SpuSetReverbModeFeedback(feedback); }

void SsUtReverbOn(void) { SpuSetReverb(SPU_ON); }

void SsUtReverbOff(void) { SpuSetReverb(SPU_OFF); }
