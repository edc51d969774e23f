// Start and stop of the SPU library, mute, and the settings that are only stored.
#include "console/spu/spu_internal.h"

#include <cstring>

// Brings the library up and down and holds its switches and voice masks. SpuInit resets the state,
// sets the defaults under the SPU mutex and only then opens the device; SpuQuit closes the device
// before it keys the voices off. SpuInitHot does nothing once the initialised flag is set, and
// SpuQuit clears that flag.
void SpuInit(void)
{
    vorl_snd_reset();
    {
        SpuLock lock;
        vorl_snd_init_malloc(32);
        // Nearly full gain, as spu_volume_gain doubles it to 0x7FFE. The CD volume below is not
        // doubled, so the same number there gives about half.
        spu_common.main_volume_left = spu_common.main_volume_right = 0x3FFF;
        spu_common.cd_volume_left = spu_common.cd_volume_right = 0x3FFF;
        spu_common.cd_mix = 1;
        spu_side.noise_voices = 0;
        spu_side.pitch_lfo_voices = 0;
        std::memset(spu_side.note, 0, sizeof spu_side.note);
        std::memset(spu_side.sample_note, 0, sizeof spu_side.sample_note);
        spu_side.irq_callback = nullptr;
        spu_side.transfer_callback = nullptr;
        spu_side.initialised = 1;
    }
    // Outside the block above, so the mutex taken there is released before the audio thread starts
    // asking for it.
    vorl_snd();
}

void SpuInitHot(void)
{
    {
        SpuLock lock;
        if (spu_side.initialised)
            return;
    }
    SpuInit();
}

void SpuStart(void) { vorl_snd(); }

void SpuQuit(void)
{
    // Comes before the lock because closing waits for the audio thread, which may itself be
    // waiting for the mutex.
    vorl_snd_close();
    SpuLock lock;
    vorl_snd_key_off(0xFFFFFF);
    spu_side.initialised = 0;
}

int32_t SpuSetMute(int32_t on_off)
{
    SpuLock lock;
    // Only the output gain drops to 0: voices, capture and reverb run on, so unmuting resumes
    // mid-sound.
    spu_common.mute = on_off == SPU_ON;
    return on_off;
}

int32_t SpuGetMute(void) { return spu_common.mute; }

int32_t SpuSetTransferMode(int32_t mode)
{
    SpuLock lock;
    spu_side.transfer_mode = mode != 0;
    return spu_side.transfer_mode;
}

int32_t SpuGetTransferMode(void) { return spu_side.transfer_mode; }

namespace {

// 0 clears the given bits, 1 sets them, 8 replaces the mask; other values leave it.
uint32_t update_voice_mask(uint32_t* mask, int32_t on_off, uint32_t bits)
{
    // Covers both the change and the read of the result; an unknown on_off returns the mask
    // unchanged.
    SpuLock lock;
    if (on_off == SPU_OFF)
        *mask &= ~bits;
    else if (on_off == SPU_ON)
        *mask |= bits;
    else if (on_off == SPU_BIT)
        *mask = bits;
    return *mask;
}

} // namespace

uint32_t SpuSetNoiseVoice(int32_t on_off, uint32_t voice_bits)
{
    return update_voice_mask(&spu_side.noise_voices, on_off, voice_bits);
}

uint32_t SpuGetNoiseVoice(void) { return spu_side.noise_voices; }

uint32_t SpuSetPitchLFOVoice(int32_t on_off, uint32_t voice_bits)
{
    return update_voice_mask(&spu_side.pitch_lfo_voices, on_off, voice_bits);
}

uint32_t SpuGetPitchLFOVoice(void) { return spu_side.pitch_lfo_voices; }

uint32_t SpuSetReverbVoice(int32_t on_off, uint32_t voice_bits)
{
    // One bit for each of the 24 voices; higher bits are dropped before they reach the mask.
    return update_voice_mask(&spu_common.reverb_voices, on_off, voice_bits & 0xFFFFFF);
}

uint32_t SpuGetReverbVoice(void) { return spu_common.reverb_voices; }

int32_t SpuSetNoiseClock(int32_t clock)
{
    SpuLock lock;
    // Keeps six bits: 64 is stored as 0 and -1 as 63.
    spu_side.noise_clock = clock & 0x3F;
    return spu_side.noise_clock;
}

int32_t SpuGetNoiseClock(void) { return spu_side.noise_clock; }
