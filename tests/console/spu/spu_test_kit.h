// Shared by the SPU tests: a fresh SPU with no audio device, ADPCM blocks built by hand,
// and the mixer pulled by the test itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"

namespace spu_test {

// A 16-byte ADPCM block: shift and filter in byte 0, flags in byte 1, 28 nibbles.
inline std::vector<uint8_t> block(int shift, int filter, int flags, const std::vector<int>& nibbles)
{
    std::vector<uint8_t> b(16, 0);
    b[0] = (uint8_t)((filter << 4) | (shift & 0xF));
    b[1] = (uint8_t)flags;
    for (size_t i = 0; i < nibbles.size() && i < 28; i++)
        b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << (4 * (i & 1)));
    return b;
}

// Every nibble the same.
inline std::vector<uint8_t> flat_block(int nibble, int flags, int shift = 0, int filter = 0)
{
    return block(shift, filter, flags, std::vector<int>(28, nibble));
}

inline void put(uint32_t address, const std::vector<uint8_t>& bytes)
{
    vorl_snd_lock();
    vorl_snd_write_ram(address, bytes.data(), (uint32_t)bytes.size());
    vorl_snd_unlock();
}

// Frames of the mixer, interleaved left and right.
inline std::vector<int16_t> mix(int frames)
{
    std::vector<int16_t> out(2 * (size_t)frames, 0x5555);
    vorl_snd_mix(out.data(), frames);
    return out;
}

// A voice at full direct volume on both sides, pitch 4096, instant attack, no decay
// (sustain level 15), flat sustain, the given start address.
inline void simple_voice(int voice, uint32_t start, uint16_t pitch = 4096)
{
    SpuVoiceAttr a {};
    a.voice = 1u << voice;
    a.mask = SPU_VOICE_VOLL | SPU_VOICE_VOLR | SPU_VOICE_PITCH | SPU_VOICE_WDSA | SPU_VOICE_ADSR_ADSR1 |
        SPU_VOICE_ADSR_ADSR2;
    a.volume = {0x3FFF, 0x3FFF};
    a.pitch = pitch;
    a.addr = start;
    a.adsr1 = 0x000F; // attack rate 0: full level in three frames; sustain level 15
    a.adsr2 = 0x0000; // sustain rising at rate 0, release rate 0
    SpuSetVoiceAttr(&a);
}

// Every test starts from SpuInit with no device: the test is the audio thread.
class SpuFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        SpuInit();
        vorl_snd_set_master_volume(1.0f);
        vorl_snd_set_cd_source(nullptr, nullptr);
        vorl_snd_cd_flush();
        vorl_snd_set_tick_callback(nullptr, 0);
    }
    void TearDown() override { SpuQuit(); }
};

} // namespace spu_test
