// The emulated SPU's state, its mutex, and the voice and sound RAM operations that the SPU
// library and the sound library share.
#include "console/spu/spu_internal.h"

#include <cstring>
#include <mutex>

SpuVoiceState spu_voices[SPU_VOICE_COUNT];
SpuCommonState spu_common;
uint8_t spu_ram[SPU_RAM_SIZE];
SpuSideState spu_side;

namespace {

// The game's sound start-up and the audio thread may come first; a function-local static
// is constructed exactly once either way. Recursive: the sound library calls the SPU
// library under it, and the sequencer tick runs inside the mixer's hold.
std::recursive_mutex& spu_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

thread_local int held_depth = 0;

} // namespace

void vorl_snd_lock(void)
{
    spu_mutex().lock();
    held_depth++;
}

void vorl_snd_unlock(void)
{
    held_depth--;
    spu_mutex().unlock();
}

int spu_lock_depth(void) { return held_depth; }

void spu_irq_fire(void)
{
    if (spu_common.irq_enabled && !spu_common.irq_hit) {
        spu_common.irq_hit = 1;
        spu_common.irq_pending = 1;
    }
}

int16_t spu_volume_register(int16_t volume, int16_t mode, bool use_mode)
{
    if (!use_mode || mode == 0)
        return (int16_t)(volume & 0x7FFF);
    static const uint16_t kSweepBase[8] = {0, 0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000};
    const uint16_t base = (mode >= 1 && mode <= 7) ? kSweepBase[mode] : 0xE000;
    return (int16_t)(uint16_t)(base + (volume & 0x7F));
}

void vorl_snd_key_on(uint32_t voice_bits)
{
    SpuLock lock;
    for (int i = 0; i < SPU_VOICE_COUNT; i++) {
        if (!(voice_bits & (1u << i)))
            continue;
        SpuVoiceState& v = spu_voices[i];
        v.history[0] = v.history[1] = 0;
        v.phase = 0;
        v.sample_index = 0;
        v.current_address = v.start_address & 0x7FFF0;
        v.loop_address = v.current_address;
        v.end_flag = 0;
        v.loop_set = 0;
        vorl_snd_decode_block(i);
        v.envelope_counter = 0;
        v.previous = 0;
        v.current = v.decoded[0];
        v.envelope_state = SPU_ENV_ATTACK;
        v.envelope_level = 0;
    }
}

void vorl_snd_key_off(uint32_t voice_bits)
{
    SpuLock lock;
    for (int i = 0; i < SPU_VOICE_COUNT; i++) {
        SpuVoiceState& v = spu_voices[i];
        if ((voice_bits & (1u << i)) && v.envelope_state != SPU_ENV_OFF) {
            v.envelope_state = SPU_ENV_RELEASE;
            v.envelope_counter = 0;
        }
    }
}

int vorl_snd_voice_active(int voice)
{
    if (!spu_voice_valid(voice))
        return 0;
    SpuLock lock;
    return spu_voices[voice].envelope_state != SPU_ENV_OFF;
}

void vorl_snd_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++)
        spu_ram[(address + i) & SPU_RAM_MASK] = bytes[i];
    if (((spu_common.irq_address - address) & SPU_RAM_MASK) < length)
        spu_irq_fire();
}

void vorl_snd_read_ram(uint32_t address, uint8_t* buffer, uint32_t length)
{
    SpuLock lock;
    for (uint32_t i = 0; i < length; i++)
        buffer[i] = spu_ram[(address + i) & SPU_RAM_MASK];
}

void vorl_snd_raise_pending_callbacks(void)
{
    SpuIRQCallbackProc callback = nullptr;
    bool pending = false;
    {
        SpuLock lock;
        pending = spu_common.irq_pending != 0;
        spu_common.irq_pending = 0;
        callback = spu_side.irq_callback;
    }
    if (pending && callback)
        callback();
}

void vorl_snd_reset(void)
{
    SpuLock lock;
    std::memset(spu_ram, 0, sizeof spu_ram);
    // Shift 0, filter 0; loop end, repeat and loop start: it loops on itself.
    spu_ram[SPU_SILENT_BLOCK + 1] = SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT | SPU_BLOCK_LOOP_START;
    std::memset(spu_voices, 0, sizeof spu_voices);
    for (SpuVoiceState& v : spu_voices)
        v.start_address = v.loop_address = SPU_SILENT_BLOCK;
    std::memset(&spu_common, 0, sizeof spu_common);
    spu_common.transfer_address = SPU_ALLOC_BASE;
    vorl_snd_reverb_clear();
    vorl_snd_reverb_setup();
}
