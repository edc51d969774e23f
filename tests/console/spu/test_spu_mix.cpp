// The mixer's output stage: voice volume and pan, main volume, CD input, capture, mute,
// the user's master volume, the sequencer tick.
#include "tests/console/spu/spu_test_kit.h"

#include <cmath>

using namespace spu_test;

namespace {

class SpuMix : public SpuFixture {};

// A voice holding one sample value at full envelope level.
void constant_voice(int voice, uint32_t address, int nibble, int shift)
{
    put(address, flat_block(nibble, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT, shift));
    simple_voice(voice, address);
    SpuSetKey(SPU_ON, 1u << voice);
    vorl_snd_lock();
    spu_voices[voice].envelope_state = SPU_ENV_SUSTAIN;
    spu_voices[voice].envelope_level = 0x7FFF;
    spu_voices[voice].adsr2 = 0;
    vorl_snd_unlock();
    mix(2); // past the interpolation from 0
}

// The main volume at unity-like 0x3FFF, as SpuInit leaves it.
int main_gain(int x) { return (x * 0x7FFE) >> 15; }

int16_t last_left(const std::vector<int16_t>& out) { return out[out.size() - 2]; }
int16_t last_right(const std::vector<int16_t>& out) { return out[out.size() - 1]; }

int cd_calls = 0;
int short_source(int16_t* frames, int count, void*)
{
    cd_calls++;
    for (int i = 0; i < count; i++) {
        frames[2 * i] = 1000;
        frames[2 * i + 1] = -2000;
    }
    return 10;
}

int bad_source(int16_t* frames, int count, void* user)
{
    for (int i = 0; i < count; i++)
        frames[2 * i] = frames[2 * i + 1] = 500;
    return *static_cast<int*>(user);
}

int ticks = 0;
void count_tick(void) { ticks++; }

} // namespace

TEST_F(SpuMix, VoiceVolumeAndPan)
{
    // Output sample 0x1000 * 0x7FFF >> 15 = 4095.
    constant_voice(0, 0x2000, 1, 0);
    const int out = 4095;
    struct Case {
        uint16_t reg;
        int contribution;
    } cases[] = {
        {0x3FFF, (0x7FFE * out) >> 15},
        {0x2000, out / 2},
        {0x0000, 0},
        {0x4000, -out}, // bit 14 set: the gain turns negative, -1 at 0x4000
        {0x6000, (-0x4000 * out) >> 15},
        {0x8000, (0x7FFF * out) >> 15}, // a sweep without bit 13: full gain
        {0xA07F, 0}, // a sweep with bit 13: silent
    };
    for (const Case& c : cases) {
        spu_voices[0].volume_left = (int16_t)c.reg;
        spu_voices[0].volume_right = 0x1000;
        const std::vector<int16_t> got = mix(1);
        EXPECT_EQ(last_left(got), main_gain(c.contribution)) << std::hex << c.reg;
        EXPECT_EQ(last_right(got), main_gain((0x2000 * out) >> 15)) << std::hex << c.reg;
    }
    // Voices sum in 32 bits and clamp only at the output.
    constant_voice(1, 0x2010, 7, 0); // 0x7000 -> 28671
    constant_voice(2, 0x2020, 7, 0);
    spu_voices[0].volume_left = 0;
    spu_voices[1].volume_left = spu_voices[2].volume_left = 0x3FFF;
    spu_voices[2].volume_right = (int16_t)0x4000; // inverted: cancels voice 1 on the right
    spu_voices[1].volume_right = 0x3FFF;
    spu_voices[0].volume_right = 0;
    const std::vector<int16_t> got = mix(1);
    EXPECT_EQ(last_left(got), main_gain(32767));
    EXPECT_EQ(last_right(got), main_gain(((0x7FFE * 28671) >> 15) - 28671));
}

TEST_F(SpuMix, MainVolumeMuteAndTheInvertedLimit)
{
    // Two voices at -32768 (after the envelope -32767, after a full sweep gain -32767)
    // sum past 16 bits and clamp to -32768 before the main volume.
    constant_voice(0, 0x2000, 8, 0);
    constant_voice(1, 0x2010, 8, 0);
    for (int v = 0; v < 2; v++)
        spu_voices[v].volume_left = spu_voices[v].volume_right = (int16_t)0x8000;
    // Main volume 0x4000 is a gain of -1: -32768 becomes 32768, limited to 32767.
    SpuSetCommonMasterVolumeAttr(0x4000, 0x2000, 0, 0);
    std::vector<int16_t> got = mix(1);
    EXPECT_EQ(last_left(got), 32767);
    EXPECT_EQ(last_right(got), -16384);
    SpuSetCommonMasterVolumeAttr(0, 0, 6, 3); // sweeps: full on the left, silent on the right
    got = mix(1);
    EXPECT_EQ(last_left(got), (-32768 * 0x7FFF) >> 15);
    EXPECT_EQ(last_right(got), 0);

    // Muted: silence, while the voice keeps advancing and capture goes on.
    SpuSetMute(SPU_ON);
    const uint32_t position = spu_common.capture_position;
    const uint32_t phase_before = spu_voices[0].sample_index;
    got = mix(5);
    EXPECT_EQ(got, std::vector<int16_t>(10, 0));
    EXPECT_EQ(spu_common.capture_position, (position + 5) & 511);
    EXPECT_EQ(spu_voices[0].sample_index, (phase_before + 5) % 28);
    EXPECT_EQ(SpuSetMute(SPU_OFF), 0);
}

TEST_F(SpuMix, MasterVolumeAfterTheSpuMix)
{
    // Two voices give a spread of values; 1.0 leaves the mix exactly as the SPU made it.
    constant_voice(0, 0x2000, 3, 2);
    constant_voice(1, 0x2010, 13, 0);
    spu_voices[1].volume_right = 0x1234;
    const std::vector<int16_t> exact = mix(64);
    SpuInit();
    constant_voice(0, 0x2000, 3, 2);
    constant_voice(1, 0x2010, 13, 0);
    spu_voices[1].volume_right = 0x1234;
    vorl_snd_set_master_volume(1.0f);
    EXPECT_EQ(mix(64), exact);

    // Other volumes: each sample times the volume in single precision, toward zero, limited.
    const float volumes[] = {0.5f, 0.3f, 1.7f, 40.0f, 0.0f};
    for (float v : volumes) {
        SpuInit();
        constant_voice(0, 0x2000, 3, 2);
        constant_voice(1, 0x2010, 13, 0);
        spu_voices[1].volume_right = 0x1234;
        vorl_snd_set_master_volume(v);
        const std::vector<int16_t> got = mix(64);
        for (size_t i = 0; i < got.size(); i++) {
            const float x = (float)exact[i] * v;
            const int expected = x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : (int)std::trunc(x);
            ASSERT_EQ(got[i], expected) << "volume " << v << " sample " << i;
        }
    }
    // The one case the rule spells out: -3 at 0.5 becomes -1; negative volumes are 0.
    int16_t s = -3;
    vorl_snd_set_master_volume(0.5f);
    SpuInit();
    vorl_snd_lock();
    spu_common.cd_volume_left = 0x7FFF;
    vorl_snd_unlock();
    const uint32_t frame = (uint16_t)s | (uint32_t)(uint16_t)s << 16;
    vorl_snd_push_cd_frames(&frame, 1);
    SpuSetCommonMasterVolume(0x3FFF, 0x3FFF);
    std::vector<int16_t> one = mix(1);
    // CD -3 at full volume: (0x7FFF * -3) >> 15 = -3; main 0x3FFF: (-3 * 0x7FFE) >> 15 = -3.
    EXPECT_EQ(one[0], -1);
    vorl_snd_set_master_volume(-2.0f);
    vorl_snd_push_cd_frames(&frame, 1);
    one = mix(1);
    EXPECT_EQ(one[0], 0);
}

TEST_F(SpuMix, CdInputSourceRingAndCapture)
{
    // A source that fills 10 of 32 frames: the rest is silent, and the raw samples are
    // captured while the mix uses the CD volume as given.
    cd_calls = 0;
    vorl_snd_set_cd_source(short_source, nullptr);
    SpuSetCommonCDVolume(0x7FFF, 0x3FFF);
    SpuSetCommonMasterVolume(0x3FFF, 0x3FFF);
    const uint32_t p = spu_common.capture_position;
    std::vector<int16_t> got = mix(32);
    EXPECT_EQ(cd_calls, 1);
    for (int f = 0; f < 32; f++) {
        const int l = f < 10 ? main_gain((0x7FFF * 1000) >> 15) : 0;
        const int r = f < 10 ? main_gain((0x3FFF * -2000) >> 15) : 0;
        ASSERT_EQ(got[2 * f], l) << f;
        ASSERT_EQ(got[2 * f + 1], r) << f;
    }
    SpuDecodedData d;
    SpuReadDecodedData(&d, 0);
    EXPECT_EQ(d.cd_left[(p + 9) & 511], 1000);
    EXPECT_EQ(d.cd_right[(p + 9) & 511], -2000);
    EXPECT_EQ(d.cd_left[(p + 10) & 511], 0);

    // Results below 0 or above the count are clamped.
    int result = -7;
    vorl_snd_set_cd_source(bad_source, &result);
    got = mix(4);
    EXPECT_EQ(got[0], 0);
    result = 1000;
    got = mix(4);
    EXPECT_EQ(got[6], main_gain((0x7FFF * 500) >> 15));

    // CD mix off: nothing reaches the output, the capture still has it.
    SpuSetCommonCDMix(SPU_OFF);
    got = mix(1);
    EXPECT_EQ(got[0], 0);
    SpuSetCommonCDMix(SPU_ON);

    // Without a source the ring plays, then runs dry into silence.
    vorl_snd_set_cd_source(nullptr, nullptr);
    std::vector<uint32_t> frames(40);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i] = (uint16_t)(i + 1) | (uint32_t)(uint16_t)(-(int)i) << 16;
    EXPECT_EQ(vorl_snd_push_cd_frames(frames.data(), 40), 40);
    EXPECT_EQ(vorl_snd_cd_frames_queued(), 40);
    got = mix(48);
    EXPECT_EQ(got[2 * 39], main_gain((0x7FFF * 40) >> 15));
    EXPECT_EQ(got[2 * 39 + 1], main_gain((0x3FFF * -39) >> 15));
    EXPECT_EQ(got[2 * 40], 0);
    EXPECT_EQ(vorl_snd_cd_frames_queued(), 0);
    std::vector<uint32_t> lots(70000);
    EXPECT_EQ(vorl_snd_push_cd_frames(lots.data(), 70000), 65536);
    vorl_snd_cd_flush();
    EXPECT_EQ(vorl_snd_cd_frames_queued(), 0);
}

TEST_F(SpuMix, CaptureOfVoicesOneAndThree)
{
    constant_voice(1, 0x2000, 2, 0); // 0x2000 -> 8191
    constant_voice(3, 0x2010, 14, 0); // -0x2000 -> -8192
    const uint32_t p = spu_common.capture_position;
    mix(3);
    SpuDecodedData d;
    SpuReadDecodedData(&d, 6);
    EXPECT_EQ(d.voice1[(p + 2) & 511], (0x2000 * 0x7FFF) >> 15);
    EXPECT_EQ(d.voice3[(p + 2) & 511], (-0x2000 * 0x7FFF) >> 15);
    // Off voices capture 0.
    SpuSetKey(SPU_OFF, 0xFFFFFF);
    mix(4);
    SpuReadDecodedData(&d, 0);
    EXPECT_EQ(d.voice1[(p + 6) & 511], 0);
    int16_t l = 1, r = 1;
    SpuGetVoiceVolumeX(1, &l, &r);
    EXPECT_EQ(l, 0);
}

TEST_F(SpuMix, SequencerTickRunsAtItsRateInsideTheMix)
{
    ticks = 0;
    vorl_snd_set_tick_callback(count_tick, 240);
    mix(44100);
    EXPECT_EQ(ticks, 240);
    mix(183); // 183 * 240 = 43920, not yet another tick
    EXPECT_EQ(ticks, 240);
    mix(1);
    EXPECT_EQ(ticks, 241);
    vorl_snd_set_tick_callback(count_tick, -5);
    mix(1000);
    EXPECT_EQ(ticks, 241);
    vorl_snd_set_tick_callback(nullptr, 0);
}
