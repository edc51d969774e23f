// The mixer renders the voices of several frames together: whatever the buffer size, the
// samples must equal those of the same sound mixed one frame per call, where every frame
// is rendered alone in the order of its steps. The scene has what could tell them apart:
// a sequencer tick that keys voices on and off and changes their pitch, envelopes in every
// phase, voices ending at a loop end, a voice playing the capture area while the mixer
// writes it, a voice running off the top of sound RAM into it, CD input, and reverb.
#include "tests/console/spu/spu_test_kit.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

using namespace spu_test;

namespace {

// A tick rate, and whether voices play the capture area (the mixer then renders frame by
// frame; without them it renders spans between the ticks).
using Scene = std::tuple<int, bool>;
class SpuSpans : public SpuFixture, public ::testing::WithParamInterface<Scene> {};

std::mt19937 tick_rng;
int tick_count = 0;

// Every call changes one voice: a key on with a new pitch, or a key off.
void scene_tick(void)
{
    const int voice = 8 + (int)(tick_rng() % 16);
    if (tick_count++ % 3 == 2) {
        SpuSetKey(SPU_OFF, 1u << voice);
        return;
    }
    SpuVoiceAttr a {};
    a.voice = 1u << voice;
    a.mask = SPU_VOICE_PITCH;
    a.pitch = (uint16_t)(tick_rng() % 0x5000);
    SpuSetVoiceAttr(&a);
    SpuSetKey(SPU_ON, 1u << voice);
}

int16_t cd_next = 0;
int counting_cd(int16_t* frames, int count, void*)
{
    for (int i = 0; i < 2 * count; i++)
        frames[i] = cd_next += 77;
    return count;
}

std::vector<uint8_t> random_blocks(std::mt19937& rng, int count, int filters, int shift_min, bool loop)
{
    std::vector<uint8_t> data;
    for (int b = 0; b < count; b++) {
        const uint32_t filter = rng() % filters;
        const uint32_t shift = shift_min + rng() % (13 - shift_min);
        data.push_back((uint8_t)(filter << 4 | shift));
        data.push_back(0);
        for (int i = 0; i < 14; i++)
            data.push_back((uint8_t)rng());
    }
    if (loop)
        data[16 * (count - 1) + 1] = SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT;
    return data;
}

void set_voice(int voice, uint32_t address, uint16_t pitch, uint16_t adsr1, uint16_t adsr2, int16_t left,
               int16_t right, uint32_t loop = 0)
{
    SpuVoiceAttr a {};
    a.voice = 1u << voice;
    a.mask = SPU_VOICE_VOLL | SPU_VOICE_VOLR | SPU_VOICE_PITCH | SPU_VOICE_WDSA | SPU_VOICE_ADSR_ADSR1 |
        SPU_VOICE_ADSR_ADSR2 | (loop ? SPU_VOICE_LSAX : 0);
    a.volume = {left, right};
    a.pitch = pitch;
    a.addr = address;
    a.loop_addr = loop;
    a.adsr1 = adsr1;
    a.adsr2 = adsr2;
    SpuSetVoiceAttr(&a);
}

// The same scene from a fresh SPU every time.
void build_scene(int tick_rate, bool capture_readers, int reverb_type = 5)
{
    SpuQuit();
    SpuInit();
    vorl_snd_set_master_volume(1.0f);
    vorl_snd_cd_flush();
    std::mt19937 rng(66);
    tick_rng.seed(7);
    tick_count = 0;
    cd_next = 0;
    // Voice 1 plays quiet samples (shift 12, no prediction): their capture, read as blocks
    // by voice 5, holds flag bytes of 0 or 0xFF, so voice 5 keeps playing the area.
    put(0x1000, random_blocks(rng, 8, 1, 12, true));
    set_voice(1, 0x1000, 0x0D00, 0x000F, 0x0000, 0x3000, 0x1000);
    if (capture_readers)
        set_voice(5, SPU_CAPTURE_VOICE1, 0x0700, 0x000F, 0x0000, 0x2000, 0x2000, SPU_CAPTURE_VOICE1);
    // Voice 6 runs without a loop off the top of sound RAM into the CD capture.
    put(0x7FF00, random_blocks(rng, 16, 5, 0, false));
    if (capture_readers)
        set_voice(6, 0x7FF00, 0x4000, 0x000F, 0x0000, 0x1800, 0x2800);
    // The rest over looped data with envelopes of every kind; some end at a loop end.
    for (int v = 0; v < SPU_VOICE_COUNT; v++) {
        if (v == 1 || v == 5 || v == 6)
            continue;
        std::vector<uint8_t> data = random_blocks(rng, 6, 5, 0, true);
        if (v % 7 == 3)
            data[16 * 5 + 1] = SPU_BLOCK_LOOP_END;
        const uint32_t at = 0x2000 + 0x100 * (uint32_t)v;
        put(at, data);
        // Drawn one by one: the order of a call's arguments differs between compilers.
        const uint16_t pitch = (uint16_t)(rng() % 0x5000);
        const uint16_t adsr1 = (uint16_t)rng();
        const uint16_t adsr2 = (uint16_t)rng();
        const int16_t left = (int16_t)(rng() % 0x4000);
        const int16_t right = (int16_t)(v % 4 == 0 ? 0x8000 | (rng() & 0x2000) : rng() % 0x4000);
        set_voice(v, at, pitch, adsr1, adsr2, left, right);
    }
    SpuSetKey(SPU_ON, capture_readers ? 0xFFFFFF : 0xFFFF9F);
    SpuSetReverbModeType(reverb_type);
    SpuSetReverbModeDepth(0x2000, 0x2800);
    SpuSetReverbModeDelayTime(0x50);
    SpuSetReverbModeFeedback(0x60);
    SpuSetReverbVoice(SPU_BIT, 0xA5A5A5);
    SpuSetReverb(SPU_ON);
    SpuSetCommonCDReverb(SPU_ON);
    SpuCommonAttr cd {};
    cd.mask = SPU_COMMON_CDVOLL | SPU_COMMON_CDVOLR | SPU_COMMON_CDMIX;
    cd.cd.volume = {0x2000, 0x3000};
    cd.cd.mix = SPU_ON;
    SpuSetCommonAttr(&cd);
    vorl_snd_set_cd_source(counting_cd, nullptr);
    vorl_snd_set_tick_callback(scene_tick, tick_rate);
}

std::vector<int16_t> mix_in_calls(int frames, int per_call)
{
    std::vector<int16_t> out(2 * (size_t)frames);
    for (int done = 0; done < frames; done += per_call)
        vorl_snd_mix(out.data() + 2 * done, std::min(per_call, frames - done));
    return out;
}

// FNV-1a over the bytes of the samples.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xCBF29CE484222325ull)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

} // namespace

// The mixer's output over busy scenes, recorded once: a faster mixer must give every
// sample and every captured sample exactly as before.
class SpuRecordedMix : public SpuFixture {};

TEST_F(SpuRecordedMix, BusyScenesGiveTheRecordedSamples)
{
    struct Case {
        int tick_rate;
        bool capture_readers;
        int reverb_type;
        float master_volume;
        uint64_t samples;
        uint64_t captured;
    };
    const Case cases[] = {
        {4001, true, 5, 1.0f, 0xF497E45BA6E579F4ull, 0xD4B693C924222CDBull},
        {240, false, 2, 0.8f, 0x6F8088A69F594D89ull, 0xD4B693C924222CDBull},
        {50000, false, 7, 1.0f, 0x9443937F3EC3DB5Eull, 0xD4B693C924222CDBull},
        {0, false, 9, 1.0f, 0x1F6049CF46F44C46ull, 0xD4B693C924222CDBull},
    };
    for (const Case& c : cases) {
        build_scene(c.tick_rate, c.capture_readers, c.reverb_type);
        vorl_snd_set_master_volume(c.master_volume);
        // The capture area after every buffer: voice 3 ends early in the scene.
        uint64_t samples = 0xCBF29CE484222325ull;
        uint64_t captured = samples;
        std::vector<int16_t> out(2 * SPU_DEVICE_FRAMES);
        for (int buffer = 0; buffer < 40; buffer++) {
            vorl_snd_mix(out.data(), SPU_DEVICE_FRAMES);
            samples = fnv1a(out.data(), out.size() * sizeof out[0], samples);
            SpuDecodedData area {};
            SpuReadDecodedData(&area, 0);
            captured = fnv1a(&area, sizeof area, captured);
        }
        EXPECT_EQ(samples, c.samples) << "tick rate " << c.tick_rate << ", reverb type " << c.reverb_type;
        EXPECT_EQ(captured, c.captured) << "tick rate " << c.tick_rate << ", reverb type " << c.reverb_type;
    }
}

// Tick rates: none; slower than a chunk; faster than a chunk; more than one a frame.
INSTANTIATE_TEST_SUITE_P(TickRates, SpuSpans,
                         ::testing::Combine(::testing::Values(0, 240, 4001, 50000), ::testing::Bool()));

TEST_P(SpuSpans, AnyBufferSizeGivesTheSamplesOfOneFrameAtATime)
{
    const auto [rate, capture_readers] = GetParam();
    const int frames = 6000;
    build_scene(rate, capture_readers);
    const std::vector<int16_t> alone = mix_in_calls(frames, 1);
    SpuDecodedData captured_alone;
    SpuReadDecodedData(&captured_alone, 0);
    bool voice5_played = false;
    for (int buffer : {(int)SPU_DEVICE_FRAMES, 37}) {
        build_scene(rate, capture_readers);
        const std::vector<int16_t> together = mix_in_calls(frames, buffer);
        ASSERT_EQ(together.size(), alone.size());
        size_t first = 0;
        while (first < alone.size() && together[first] == alone[first])
            first++;
        EXPECT_EQ(first, alone.size()) << "buffers of " << buffer << " differ from frame " << first / 2;
        SpuDecodedData captured {};
        SpuReadDecodedData(&captured, 0);
        EXPECT_EQ(0, std::memcmp(&captured, &captured_alone, sizeof captured));
        voice5_played = voice5_played || spu_voices[5].envelope_state != SPU_ENV_OFF;
    }
    // The scene must still hold what it is there for.
    EXPECT_EQ(voice5_played, capture_readers);
    EXPECT_GT(tick_count, rate ? 1 : -1);
}
