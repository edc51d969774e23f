// Setting voice attributes: the masked fields of a SpuVoiceAttr turned into voice registers,
// the SDK's per-field setters, and keying voices on and off.
#include "console/spu/spu_internal.h"

#include <cmath>

namespace {

// Mask 0 stands for every field but the whole ADSR registers.
const uint32_t kAllButAdsrRegisters = 0x1FFFF;

// The high byte counts whole semitones, the low byte 128ths of one: 0x3C40 is 60.5.
double semitones(uint16_t note) { return (note >> 8) + (note & 0xFF) / 128.0; }

// Truncated and clamped on purpose; the sound library rounds its own note rule.
uint16_t pitch_from_note(uint16_t note, uint16_t sample_note)
{
    // Equal notes give 4096 and each octave up doubles it: 12 semitones give 8192, one gives 4339
    // after truncation.
    const double p = 4096.0 * std::pow(2.0, (semitones(note) - semitones(sample_note)) / 12.0);
    // Compared as a double before the cast, because a value too large for uint16_t has no defined
    // conversion. Two octaves up, 16384, is the first whole-octave step to hit the limit.
    return p >= 0x3FFF ? 0x3FFF : (uint16_t)std::trunc(p);
}

// Mode 1 and unlisted values both give 0. sustain_mode in the reading code turns these bits back
// into 1, 3, 5 or 7.
uint16_t sustain_mode_bits(int32_t mode)
{
    switch (mode) {
    case 3: return 0x4000;
    case 5: return 0x8000;
    case 7: return 0xC000;
    default: return 0;
    }
}

// Replaces only the bits under mask: 0x80FF with mask 0x00F0 and value 0x0030 becomes 0x803F.
void set_field(uint16_t* reg, uint16_t mask, uint16_t value) { *reg = (uint16_t)((*reg & ~mask) | (value & mask)); }

// A mode counts only together with its side's volume bit. Without the mode bit the volume is
// stored as plain 15 bits; with a nonzero mode only its low 7 bits survive, so mode 1 and volume
// 0x3F give 0x803F.
void apply_volumes(SpuVoiceState& v, const SpuVoiceAttr* a, uint32_t m, bool all)
{
    if (m & SPU_VOICE_VOLL)
        v.volume_left = spu_volume_register(a->volume.left, a->volmode.left, all || (m & SPU_VOICE_VOLMODEL));
    if (m & SPU_VOICE_VOLR)
        v.volume_right = spu_volume_register(a->volume.right, a->volmode.right, all || (m & SPU_VOICE_VOLMODER));
}

// Values too wide for their field are cut, not clamped: an ar of 0x80 is stored as 0. Each field
// leaves its neighbours in the register alone.
void apply_adsr_fields(SpuVoiceState& v, const SpuVoiceAttr* a, uint32_t m)
{
    // Only 5 sets the bit; other values clear it.
    if (m & SPU_VOICE_ADSR_AMODE)
        set_field(&v.adsr1, 0x8000, a->a_mode == 5 ? 0x8000 : 0);
    if (m & SPU_VOICE_ADSR_AR)
        set_field(&v.adsr1, 0x7F00, (uint16_t)((a->ar & 0x7F) << 8));
    if (m & SPU_VOICE_ADSR_DR)
        set_field(&v.adsr1, 0x00F0, (uint16_t)((a->dr & 0xF) << 4));
    if (m & SPU_VOICE_ADSR_SL)
        set_field(&v.adsr1, 0x000F, a->sl & 0xF);
    if (m & SPU_VOICE_ADSR_SMODE)
        set_field(&v.adsr2, 0xC000, sustain_mode_bits(a->s_mode));
    if (m & SPU_VOICE_ADSR_SR)
        set_field(&v.adsr2, 0x1FC0, (uint16_t)((a->sr & 0x7F) << 6));
    if (m & SPU_VOICE_ADSR_RMODE)
        set_field(&v.adsr2, 0x0020, a->r_mode == 7 ? 0x20 : 0);
    if (m & SPU_VOICE_ADSR_RR)
        set_field(&v.adsr2, 0x001F, a->rr & 0x1F);
}

// base is a copy, so setting its mask does not touch the caller's. The mask must not be 0, which
// would apply nearly every field.
void apply_one(int32_t voice, uint32_t mask, SpuVoiceAttr base)
{
    base.mask = mask;
    SpuLock lock;
    vorl_snd_apply_voice_attr(voice, &base);
}

// The one-field setters: that field alone, under its mask.
template <typename Field, typename Value>
void apply_field(int32_t voice, uint32_t mask, Field SpuVoiceAttr::*field, Value value)
{
    // The other fields are zero but never applied, because the mask leaves them out.
    SpuVoiceAttr a {};
    a.*field = static_cast<Field>(value);
    apply_one(voice, mask, a);
}

} // namespace

// The one place where attributes become registers; the setters below all end here. An invalid
// voice is ignored. The order of the steps decides which field wins when several describe the same
// register.
void vorl_snd_apply_voice_attr(int voice, const SpuVoiceAttr* a)
{
    if (!spu_voice_valid(voice))
        return;
    SpuLock lock;
    SpuVoiceState& v = spu_voices[voice];
    const bool all = a->mask == 0;
    const uint32_t m = all ? kAllButAdsrRegisters : a->mask;
    apply_volumes(v, a, m, all);
    // Stored before the note, so that a note in the same call is pitched against the new sample
    // note. On its own it leaves the current pitch alone.
    if (m & SPU_VOICE_SAMPLE_NOTE)
        spu_side.sample_note[voice] = a->sample_note;
    if (m & SPU_VOICE_NOTE) {
        spu_side.note[voice] = a->note;
        v.pitch = pitch_from_note(a->note, spu_side.sample_note[voice]);
    }
    // After the note, so an explicit pitch wins when both bits are set.
    if (m & SPU_VOICE_PITCH)
        v.pitch = a->pitch;
    // Key-on copies this to the playing address, rounding it further down to 16 bytes.
    if (m & SPU_VOICE_WDSA)
        v.start_address = a->addr & 0x7FFF8;
    // Key-on puts the loop address back to the start address and clears loop_set, so this value
    // lasts until the next key-on.
    if (m & SPU_VOICE_LSAX) {
        v.loop_address = a->loop_addr & 0x7FFF8;
        v.loop_set = 1;
    }
    // The whole registers go in first and the single fields are then laid over them.
    if (m & SPU_VOICE_ADSR_ADSR1)
        v.adsr1 = a->adsr1;
    if (m & SPU_VOICE_ADSR_ADSR2)
        v.adsr2 = a->adsr2;
    apply_adsr_fields(v, a, m);
}

// One lock spans the loop, so the mixer cannot run between two voices; the mutex is recursive, so
// the inner lock is harmless.
void SpuSetVoiceAttr(SpuVoiceAttr* attr)
{
    SpuLock lock;
    for (int i = 0; i < SPU_VOICE_COUNT; i++)
        if (attr->voice & (1u << i))
            vorl_snd_apply_voice_attr(i, attr);
}

void SpuNSetVoiceAttr(int32_t voice, SpuVoiceAttr* attr) { vorl_snd_apply_voice_attr(voice, attr); }

// A voice must lie in the range and have its bit set in attr->voice. The range is clipped to real
// voices, and an empty one does nothing.
int32_t SpuRSetVoiceAttr(int32_t min_voice, int32_t max_voice, SpuVoiceAttr* attr)
{
    const int32_t first = min_voice < 0 ? 0 : min_voice;
    const int32_t last = max_voice > SPU_VOICE_COUNT - 1 ? SPU_VOICE_COUNT - 1 : max_voice;
    SpuLock lock;
    for (int32_t i = first; i <= last; i++)
        if (attr->voice & (1u << i))
            vorl_snd_apply_voice_attr(i, attr);
    return 0;
}

// Each entry names its voice by number and carries its own mask. The lock is taken per entry, not
// for the whole list.
void SpuLSetVoiceAttr(int32_t count, SpuLVoiceAttr* list)
{
    for (int32_t i = 0; i < count; i++)
        vorl_snd_apply_voice_attr(list[i].voice_num, &list[i].attr);
}

// Values other than SPU_ON and SPU_RESET release the voices. Only the low 24 voice bits count.
void SpuSetKey(int32_t on_off, uint32_t voice_bits)
{
    if (on_off == SPU_ON || on_off == SPU_RESET)
        vorl_snd_key_on(voice_bits & 0xFFFFFF);
    else
        vorl_snd_key_off(voice_bits & 0xFFFFFF);
}

// Attributes must come first: key-on reads the start address and decodes the first block at once.
// The lock keeps the two steps together.
void SpuSetKeyOnWithAttr(SpuVoiceAttr* attr)
{
    SpuLock lock;
    SpuSetVoiceAttr(attr);
    vorl_snd_key_on(attr->voice & 0xFFFFFF);
}

// The mode bits are left out of the mask, so a sweep mode in the registers is replaced by a plain
// volume.
void SpuSetVoiceVolume(int32_t voice, int16_t left, int16_t right)
{
    SpuVoiceAttr a {};
    a.volume = {left, right};
    apply_one(voice, SPU_VOICE_VOLL | SPU_VOICE_VOLR, a);
}

void SpuSetVoiceVolumeAttr(int32_t voice, int16_t left, int16_t right, int16_t left_mode, int16_t right_mode)
{
    SpuVoiceAttr a {};
    a.volume = {left, right};
    a.volmode = {left_mode, right_mode};
    apply_one(voice, 0xF, a);
}

void SpuSetVoicePitch(int32_t voice, uint16_t pitch)
{
    apply_field(voice, SPU_VOICE_PITCH, &SpuVoiceAttr::pitch, pitch);
}

// Uses the sample note already stored for the voice, so set that one first.
void SpuSetVoiceNote(int32_t voice, uint16_t note) { apply_field(voice, SPU_VOICE_NOTE, &SpuVoiceAttr::note, note); }

void SpuSetVoiceSampleNote(int32_t voice, uint16_t note)
{
    apply_field(voice, SPU_VOICE_SAMPLE_NOTE, &SpuVoiceAttr::sample_note, note);
}

void SpuSetVoiceStartAddr(int32_t voice, uint32_t addr)
{
    apply_field(voice, SPU_VOICE_WDSA, &SpuVoiceAttr::addr, addr);
}

void SpuSetVoiceLoopStartAddr(int32_t voice, uint32_t addr)
{
    apply_field(voice, SPU_VOICE_LSAX, &SpuVoiceAttr::loop_addr, addr);
}

void SpuSetVoiceAR(int32_t voice, uint16_t rate) { apply_field(voice, SPU_VOICE_ADSR_AR, &SpuVoiceAttr::ar, rate); }

void SpuSetVoiceDR(int32_t voice, uint16_t rate) { apply_field(voice, SPU_VOICE_ADSR_DR, &SpuVoiceAttr::dr, rate); }

void SpuSetVoiceSR(int32_t voice, uint16_t rate) { apply_field(voice, SPU_VOICE_ADSR_SR, &SpuVoiceAttr::sr, rate); }

void SpuSetVoiceRR(int32_t voice, uint16_t rate) { apply_field(voice, SPU_VOICE_ADSR_RR, &SpuVoiceAttr::rr, rate); }

void SpuSetVoiceSL(int32_t voice, uint16_t level) { apply_field(voice, SPU_VOICE_ADSR_SL, &SpuVoiceAttr::sl, level); }

// Rate and mode go in under one lock, so the mixer never sees one without the other.
void SpuSetVoiceARAttr(int32_t voice, uint16_t rate, int32_t mode)
{
    SpuVoiceAttr a {};
    a.ar = rate;
    a.a_mode = mode;
    apply_one(voice, SPU_VOICE_ADSR_AR | SPU_VOICE_ADSR_AMODE, a);
}

void SpuSetVoiceSRAttr(int32_t voice, uint16_t rate, int32_t mode)
{
    SpuVoiceAttr a {};
    a.sr = rate;
    a.s_mode = mode;
    apply_one(voice, SPU_VOICE_ADSR_SR | SPU_VOICE_ADSR_SMODE, a);
}

void SpuSetVoiceRRAttr(int32_t voice, uint16_t rate, int32_t mode)
{
    SpuVoiceAttr a {};
    a.rr = rate;
    a.r_mode = mode;
    apply_one(voice, SPU_VOICE_ADSR_RR | SPU_VOICE_ADSR_RMODE, a);
}

// The mask leaves out the three modes, so they stay as they were.
void SpuSetVoiceADSR(int32_t voice, uint16_t ar, uint16_t dr, uint16_t sr, uint16_t rr, uint16_t sl)
{
    SpuVoiceAttr a {};
    a.ar = ar;
    a.dr = dr;
    a.sr = sr;
    a.rr = rr;
    a.sl = sl;
    apply_one(voice, 0xF800, a);
}

// The mask adds the attack, sustain and release modes to the five values above.
void SpuSetVoiceADSRAttr(int32_t voice, uint16_t ar, uint16_t dr, uint16_t sr, uint16_t rr, uint16_t sl, int32_t a_mode,
                         int32_t s_mode, int32_t r_mode)
{
    SpuVoiceAttr a {};
    a.ar = ar;
    a.dr = dr;
    a.sr = sr;
    a.rr = rr;
    a.sl = sl;
    a.a_mode = a_mode;
    a.s_mode = s_mode;
    a.r_mode = r_mode;
    apply_one(voice, 0xFF00, a);
}
