// The library's voices: which SPU voice a new note takes, starting a tone of a bank on it,
// and its volume, pan and pitch from the bank, the sequence and its channel.
#include "console/snd/snd_internal.h"

#include <cmath>

namespace {

// Keeps what each note was started with in snd_voices and derives the matching spu_voices
// registers from it. Because the note is remembered, a fade, controller change or bend can
// recompute volume or pitch while it sounds. The owner decides the source: voices of a sequence
// use its volume, channel and bend, others their utility volume and pan. A voice is active until
// keyed off, but may go on sounding through its release.
bool owned_by_sequence(const LibVoice& lv) { return lv.owner >= 0 && lv.owner < SND_SEQ_COUNT; }

// Among the reserved voices that pass `eligible`, the lowest priority, then the oldest.
template <typename Eligible> int lowest_priority_oldest(Eligible eligible)
{
    int best = -1;
    for (int voice = 0; voice < snd_settings.reserved_voices; voice++) {
        const LibVoice& lv = snd_voices[voice];
        if (!eligible(lv))
            continue;
        // Priority decides first and age only breaks ties: priority 3 is taken before 5, and of
        // two at 5 the one with age 10 before the one with age 12. The result is -1 when no voice
        // passes.
        if (best < 0 || lv.priority < snd_voices[best].priority ||
            (lv.priority == snd_voices[best].priority && lv.age < snd_voices[best].age))
            best = voice;
    }
    return best;
}

// Left and right gain of a level t at pan p (64 centre; below 0 and above 127 one side).
void pan_gains(float t, int32_t p, float* left, float* right)
{
    // At 64 both sides get the full level and moving away lowers only the far side: pan 32 halves
    // the right, pan 95 leaves 32/63 of the left.
    if (p < 0) {
        *left = t;
        *right = 0.0f;
    } else if (p < 64) {
        *left = t;
        *right = t * (float)p / 64.0f;
    } else if (p <= 127) {
        *left = t * (float)(127 - p) / 63.0f;
        *right = t;
    } else {
        *left = 0.0f;
        *right = t;
    }
}

int16_t volume_register(float gain, float envelope)
{
    const float v = gain * envelope;
    // Capped because 0x3FFF is the loudest value written here; below that the result is cut, so
    // 0.5 gives 8191.
    if (v > 1.0f)
        return 0x3FFF;
    return (int16_t)(v * (float)0x3FFF);
}

} // namespace

int vorl_snd_voice_alloc(int32_t priority)
{
    // The choice goes from least to most audible: a silent voice, then one in its release, then
    // one still held.
    for (int voice = 0; voice < snd_settings.reserved_voices; voice++)
        if (!snd_voice_sounding(voice))
            return voice;
    const int released = lowest_priority_oldest([](const LibVoice& lv) { return !lv.active; });
    if (released >= 0)
        return released;
    // A held voice is taken only if its priority is no higher than the new note's. If all are
    // higher the result is -1 and the note has no voice.
    return lowest_priority_oldest([priority](const LibVoice& lv) { return lv.priority <= priority; });
}

void vorl_snd_voice_note_on(int voice, int32_t owner, int32_t channel, int32_t bank, int32_t program, int32_t tone,
                            int32_t note, int32_t fine, int32_t velocity)
{
    const uint8_t* record = vorl_snd_vab_tone(bank, program, tone);
    // Tested before anything is written, so a bad tone leaves the voice's current note untouched.
    if (!record || voice < 0 || voice >= SPU_VOICE_COUNT)
        return;
    LibVoice& lv = snd_voices[voice];
    lv.owner = owner;
    lv.bank = bank;
    lv.channel = channel;
    lv.note = note;
    lv.program = program;
    lv.tone = tone;
    lv.velocity = velocity;
    lv.fine = fine;
    lv.priority = record[TONE_PRIORITY];
    // The counter grows with each note, so a smaller age means an older note.
    lv.age = ++snd_settings.age_counter;
    lv.active = 1;
    lv.sustained = 0;

    const VabBank* vab = snd_bank(bank);
    const int32_t vag = (int16_t)(record[TONE_VAG] | record[TONE_VAG + 1] << 8);
    SpuVoiceState& spu = spu_voices[voice];
    // A tone without a valid sample plays the silent block. The bank cannot be null here, since
    // its tone record was found above.
    spu.start_address = (vag >= 1 && vag <= vab->vag_count) ? vab->vag_address[vag] : (uint32_t)SPU_SILENT_BLOCK;
    spu.adsr1 = (uint16_t)(record[TONE_ADSR1] | record[TONE_ADSR1 + 1] << 8);
    spu.adsr2 = (uint16_t)(record[TONE_ADSR2] | record[TONE_ADSR2 + 1] << 8);
    // The bit is cleared as well as set, because the voice's previous note may have left it on.
    if (record[TONE_MODE] & TONE_MODE_REVERB)
        spu_common.reverb_voices |= 1u << voice;
    else
        spu_common.reverb_voices &= ~(1u << voice);
    // Volume and pitch are worked out before the key on, so the note does not start with the
    // previous note's values.
    vorl_snd_voice_update_volume(voice);
    vorl_snd_voice_update_pitch(voice);
    vorl_snd_key_on(1u << voice);
}

void vorl_snd_voice_update_volume(int voice)
{
    const LibVoice& lv = snd_voices[voice];
    const VabBank* bank = snd_bank(lv.bank);
    const uint8_t* program = vorl_snd_vab_program(lv.bank, lv.program);
    const uint8_t* tone = vorl_snd_vab_tone(lv.bank, lv.program, lv.tone);
    if (!bank || !program || !tone)
        return;
    float g = 0.0f;
    int32_t p = 0;
    float env_left = 1.0f;
    float env_right = 1.0f;
    if (owned_by_sequence(lv)) {
        const SeqSlot& seq = snd_seqs[lv.owner];
        const SeqChannel& ch = seq.channels[lv.channel & 15];
        // Stays on a 0 to 127 scale: volume 127, velocity 100 and expression 64 give about 50.
        g = ((float)ch.volume / 127.0f) * (float)lv.velocity * ((float)ch.expression / 127.0f);
        p = ch.pan;
        env_left = seq.volume_left / 127.0f;
        env_right = seq.volume_right / 127.0f;
    } else {
        g = (float)lv.utility_volume;
        p = lv.utility_pan;
    }
    // Four pans centred on 64 are added and three centres (192) taken off. A channel at 100 with
    // the rest at 64 stays 100; a channel at 0 with a program at 32 gives -32, which pan_gains
    // treats as left only.
    p += program[PROG_PAN] + tone[TONE_PAN] + bank->master_pan - 192;
    const float t = ((float)bank->master_volume / 127.0f) *
        (((float)tone[TONE_VOLUME] / 127.0f) * (g / 127.0f) * ((float)program[PROG_VOLUME] / 127.0f));
    float left = 0.0f;
    float right = 0.0f;
    pan_gains(t, p, &left, &right);
    // A sequence's left and right volumes act after the pan, so they scale each side without
    // moving the tone's own pan.
    spu_voices[voice].volume_left = volume_register(left, env_left);
    spu_voices[voice].volume_right = volume_register(right, env_right);
}

void vorl_snd_voice_update_pitch(int voice)
{
    const LibVoice& lv = snd_voices[voice];
    const uint8_t* tone = vorl_snd_vab_tone(lv.bank, lv.program, lv.tone);
    if (!tone)
        return;
    int32_t fine = lv.fine;
    if (owned_by_sequence(lv)) {
        // 8192 is the resting bend. With a range of 2 semitones, full down is -8192 * 2 / 64 =
        // -256, which is 2 semitones of 128 fine steps.
        const int32_t bend = snd_seqs[lv.owner].channels[lv.channel & 15].bend - 8192;
        fine += bend * (bend < 0 ? tone[TONE_BEND_DOWN] : tone[TONE_BEND_UP]) / 64;
    }
    // The same rule and cap as vorl_snd_note_pitch, with the bend already in fine.
    const double x = std::exp2((lv.note - tone[TONE_CENTRE] + (fine + tone[TONE_FINE]) / 128.0) / 12.0) * 4096.0;
    spu_voices[voice].pitch = x > 0x3FFF ? 0x3FFF : (uint16_t)(x + 0.5);
}

void vorl_snd_voice_off(int voice)
{
    if (voice < 0 || voice >= SPU_VOICE_COUNT)
        return;
    vorl_snd_key_off(1u << voice);
    // Only the active mark goes; the owner stays, so volume and pitch updates still reach the
    // voice during its release.
    snd_voices[voice].active = 0;
    snd_voices[voice].sustained = 0;
}

void vorl_snd_owner_voices_off(int32_t owner)
{
    for (int voice = 0; voice < SPU_VOICE_COUNT; voice++)
        if (snd_voices[voice].owner == owner && snd_voices[voice].active)
            vorl_snd_voice_off(voice);
}

namespace {

// Calls fn for every voice of the sequence (and channel, unless -1) that passes `wanted`.
template <typename Wanted, typename Fn> void for_seq_voices(int32_t seq, int32_t channel, Wanted wanted, Fn fn)
{
    // Searches all voices, because the reserved count may have been lowered after a note started.
    for (int voice = 0; voice < SPU_VOICE_COUNT; voice++) {
        const LibVoice& lv = snd_voices[voice];
        if (lv.owner == seq && (channel < 0 || lv.channel == channel) && wanted(voice))
            fn(voice);
    }
}

} // namespace

void snd_seq_update_volumes(int32_t seq, int32_t channel)
{
    // Chosen by sounding, not active, so a fade also carries the release of notes already keyed
    // off.
    for_seq_voices(seq, channel, snd_voice_sounding, vorl_snd_voice_update_volume);
}

void snd_seq_update_pitches(int32_t seq, int32_t channel)
{
    for_seq_voices(seq, channel, snd_voice_sounding, vorl_snd_voice_update_pitch);
}

void snd_seq_voices_off(int32_t seq, int32_t channel)
{
    // Voices already released are skipped, so they get no second key off.
    for_seq_voices(
        seq, channel, [](int voice) { return snd_voices[voice].active != 0; }, vorl_snd_voice_off);
}
