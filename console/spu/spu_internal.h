// State and helpers shared by the SPU library's own files; nothing outside console/spu
// includes this.
#pragma once

#include <cstdint>

#include "console/spu/vorl_snd.h"

// Beside the records: what the attributes last set, and the state that is stored and read
// back but changes nothing in the sound.
struct SpuSideState {
    uint16_t note[SPU_VOICE_COUNT];
    uint16_t sample_note[SPU_VOICE_COUNT];
    int32_t initialised;
    uint32_t noise_voices;
    int32_t noise_clock;
    uint32_t pitch_lfo_voices;
    int32_t transfer_mode;
    SpuTransferCallbackProc transfer_callback;
    SpuIRQCallbackProc irq_callback;
};
extern SpuSideState spu_side;

// RAII hold of the SPU mutex.
struct SpuLock {
    SpuLock() { vorl_snd_lock(); }
    ~SpuLock() { vorl_snd_unlock(); }
    SpuLock(const SpuLock&) = delete;
    SpuLock& operator=(const SpuLock&) = delete;
};

// How deep the calling thread holds the SPU mutex.
int spu_lock_depth(void);

inline bool spu_voice_valid(int32_t voice) { return voice >= 0 && voice < SPU_VOICE_COUNT; }

// The register value of a volume and its mode (the mode counts only when `use_mode`).
int16_t spu_volume_register(int16_t volume, int16_t mode, bool use_mode);
// A sample through a volume register: sweeps play at full gain or are silent; a direct
// value v gains (v << 1 as 16 bits) / 32768.
// The gain of a volume register over 32768: a sample goes through as (gain * sample) >> 15.
inline int32_t spu_volume_gain(int16_t reg)
{
    const uint16_t r = (uint16_t)reg;
    if (r & 0x8000)
        return (r & 0x2000) ? 0 : 0x7FFF;
    return (int16_t)(uint16_t)(r << 1);
}

// Applies the masked fields of a voice record to one voice (mutex held).
void vorl_snd_apply_voice_attr(int voice, const SpuVoiceAttr* attr);


// What the voices give the frames of a span: the dry and reverb sums (32-bit, not clamped)
// and the outputs of voices 1 and 3 for the capture (0 unless they sound). One array per
// sum, so that a voice adds into a span's frames several at a time.
struct SpuSpanSums {
    int32_t dry_left[SPU_CHUNK_FRAMES];
    int32_t dry_right[SPU_CHUNK_FRAMES];
    int32_t reverb_left[SPU_CHUNK_FRAMES];
    int32_t reverb_right[SPU_CHUNK_FRAMES];
    int16_t voice1[SPU_CHUNK_FRAMES];
    int16_t voice3[SPU_CHUNK_FRAMES];
};

// The 24 voices through `frames` output frames (at most SPU_CHUNK_FRAMES), added into the
// sums. Between frames of a span only the voices themselves may change: the caller ends a
// span where anything else (a sequencer tick, sound RAM a voice may read) could.
void spu_voices_span(SpuSpanSums* sums, int frames);

// The reverb's outputs for a span's frames from their summed inputs.
void spu_reverb_span(const int32_t* in_left, const int32_t* in_right, float* out_left, float* out_right, int frames);

// Fills up to `count` frames of CD input (zeros where nothing came); CD-input mutex only.
void spu_cd_fetch(int16_t* frames, int count);

// The interrupt: sets hit and pending when armed.
void spu_irq_fire(void);
