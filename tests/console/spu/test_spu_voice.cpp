// A voice through the mixer: envelope phases and timings against a reference written here
// from the envelope's rules, pitch stepping and interpolation, loop and end flags, the
// address interrupt.
#include "tests/console/spu/spu_test_kit.h"

#include <algorithm>

using namespace spu_test;

namespace {

class SpuVoice : public SpuFixture {};

// The reference envelope: a step every `period` frames, exponential phases scaled by the
// level or slowed above 0x6000.
struct RefEnvelope {
    enum { Off, Attack, Decay, Sustain, Release };
    int state = Attack;
    int level = 0;
    int counter = 0;
    uint16_t adsr1;
    uint16_t adsr2;

    static int shifted(int base, int shift) { return shift < 11 ? base * (1 << (11 - shift)) : base; }
    static int period(int shift) { return shift > 11 ? 1 << (shift - 11) : 1; }

    void frame()
    {
        if (state == Off)
            return;
        int step = 0;
        int wait = 1;
        if (state == Attack || (state == Sustain && !(adsr2 & 0x4000))) {
            const int rate = state == Attack ? (adsr1 >> 8) & 0x7F : (adsr2 >> 6) & 0x7F;
            const bool exp = state == Attack ? (adsr1 & 0x8000) : (adsr2 & 0x8000);
            step = shifted(7 - (rate & 3), rate >> 2);
            wait = period(rate >> 2) * (exp && level > 0x6000 ? 4 : 1);
        } else if (state == Decay) {
            const int shift = (adsr1 >> 4) & 0xF;
            step = (shifted(-8, shift) * level) >> 15;
            wait = period(shift);
        } else if (state == Sustain) {
            const int rate = (adsr2 >> 6) & 0x7F;
            step = shifted(-8 + (rate & 3), rate >> 2);
            if (adsr2 & 0x8000)
                step = (step * level) >> 15;
            wait = period(rate >> 2);
        } else {
            const int shift = adsr2 & 0x1F;
            step = shifted(-8, shift);
            if (adsr2 & 0x20)
                step = (step * level) >> 15;
            wait = period(shift);
        }
        if (++counter < wait)
            return;
        counter = 0;
        const int w = level + step;
        const int sl = adsr1 & 0xF;
        if (w > 0x7FFF) {
            level = 0x7FFF;
            state = state == Attack ? Decay : (state == Decay && sl == 15) ? Sustain : state;
        } else if (w < 0) {
            level = 0;
            state = state == Decay ? Sustain : state == Release ? Off : state;
        } else {
            level = w;
            if (state == Attack && w == 0x7FFF)
                state = Decay;
            else if (state == Decay && (w >> 11) <= sl)
                state = Sustain;
            else if (state == Release && w == 0)
                state = Off;
        }
    }

    int key_status() const
    {
        if (state == Off)
            return 0;
        if (state == Release)
            return 2;
        return level ? 1 : 3;
    }
};

void set_adsr(int voice, uint16_t adsr1, uint16_t adsr2)
{
    SpuVoiceAttr a {};
    a.voice = 1u << voice;
    a.mask = SPU_VOICE_ADSR_ADSR1 | SPU_VOICE_ADSR_ADSR2 | SPU_VOICE_PITCH;
    a.adsr1 = adsr1;
    a.adsr2 = adsr2;
    a.pitch = 4096;
    SpuSetVoiceAttr(&a);
}

// Keys the voice on and holds its envelope at full level from the first frame.
void key_on_full(int voice)
{
    SpuSetKey(SPU_ON, 1u << voice);
    vorl_snd_lock();
    spu_voices[voice].envelope_state = SPU_ENV_SUSTAIN;
    spu_voices[voice].envelope_level = 0x7FFF;
    spu_voices[voice].adsr2 = 0; // sustain rising: stays at full level
    vorl_snd_unlock();
}

int16_t left_of(const std::vector<int16_t>& out, int frame) { return out[2 * (size_t)frame]; }

} // namespace

TEST_F(SpuVoice, EnvelopePhasesFollowTheReferenceFrameByFrame)
{
    struct Case {
        uint16_t adsr1;
        uint16_t adsr2;
        int key_off_at;
        int frames;
    } cases[] = {
        {0x000F, 0x0000, 40, 80}, // instant attack, no decay, rising sustain, fast release
        {0x2A84, 0x4A8A, 3000, 6000}, // linear attack, decay to level 4, falling sustain
        {0xAA84, 0xCA8A, 3000, 6000}, // the same with exponential attack, sustain
        {0x1F50, 0x5FE6, 1500, 4000}, // sustain level 0: decay to below 0x800
        {0x30F0, 0x0040, 2000, 5000}, // slow decay; rising sustain at rate 1
        {0x0F3F, 0x8B25, 900, 9000}, // exponential release, rate 5
        {0x9C27, 0x4B0C, 2500, 5000}, // attack rate 28 (period 4 above 0x6000 x4)
    };
    for (const Case& c : cases) {
        SpuInit();
        set_adsr(0, c.adsr1, c.adsr2);
        SpuSetKey(SPU_ON, 1);
        RefEnvelope ref;
        ref.adsr1 = c.adsr1;
        ref.adsr2 = c.adsr2;
        for (int f = 0; f < c.frames; f++) {
            if (f == c.key_off_at) {
                SpuSetKey(SPU_OFF, 1);
                ref.state = RefEnvelope::Release;
                ref.counter = 0;
            }
            mix(1);
            ref.frame();
            int32_t status;
            int16_t level;
            SpuGetVoiceEnvelopeAttr(0, &status, &level);
            ASSERT_EQ(level, ref.level) << std::hex << c.adsr1 << "/" << c.adsr2 << std::dec << " frame " << f;
            ASSERT_EQ(status, ref.key_status()) << std::hex << c.adsr1 << "/" << c.adsr2 << std::dec << " frame " << f;
        }
        EXPECT_EQ(ref.state, RefEnvelope::Off) << std::hex << c.adsr1 << "/" << c.adsr2 << " level " << ref.level;
    }
}

TEST_F(SpuVoice, EnvelopeTimingsAtTheEnds)
{
    // Attack rate 0 adds 14336 a frame and is full in the third frame.
    set_adsr(0, 0x000F, 0);
    SpuSetKey(SPU_ON, 1);
    int16_t level;
    const int16_t expected[3] = {14336, 28672, 0x7FFF};
    for (int16_t e : expected) {
        mix(1);
        SpuGetVoiceEnvelope(0, &level);
        EXPECT_EQ(level, e);
    }
    // Attack rate 0x7F: the first step comes after 1 << 20 frames.
    set_adsr(1, 0x7F00, 0);
    SpuSetKey(SPU_ON, 2);
    std::vector<int16_t> out(2 * 4096);
    for (int i = 0; i < (1 << 20) / 4096 - 1; i++)
        vorl_snd_mix(out.data(), 4096);
    vorl_snd_mix(out.data(), 4095);
    SpuGetVoiceEnvelope(1, &level);
    EXPECT_EQ(level, 0);
    mix(1);
    SpuGetVoiceEnvelope(1, &level);
    EXPECT_EQ(level, 4);
}

TEST_F(SpuVoice, PitchStepsAndInterpolates)
{
    // A ramp: samples 0x100, 0x200, ... (nibble i at shift 4 is i << 8).
    std::vector<int> ramp(28);
    for (int i = 0; i < 28; i++)
        ramp[i] = i % 8;
    struct Case {
        uint16_t pitch;
        std::vector<int> expected; // voice output, frame by frame
    } cases[] = {
        // The interpolation starts from 0 at the key-on sample.
        {4096, {0, 0, 0x100 - 1, 0x200 - 1, 0x300 - 1}},
        {2048, {0, 0, 0, 0x7F, 0xFF, 0x17F, 0x1FF}},
        {0x4000, {0, 0x300 - 1, 0x700 - 1, 0x300 - 1}},
        {0x5000, {0, 0x300 - 1, 0x700 - 1, 0x300 - 1}}, // clamped to four samples a frame
    };
    for (const Case& c : cases) {
        SpuInit();
        put(0x2000, block(4, 0, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT, ramp));
        simple_voice(0, 0x2000, c.pitch);
        key_on_full(0);
        for (size_t f = 0; f < c.expected.size(); f++) {
            mix(1);
            EXPECT_EQ(spu_voices[0].output, c.expected[f]) << "pitch " << c.pitch << " frame " << f;
        }
    }
}

TEST_F(SpuVoice, LoopEndStopsOrRepeats)
{
    // Block A plays once, then B (loop end): without repeat the voice stops after its 28th
    // sample; with repeat it goes on at the loop address, here A marked as loop start.
    put(0x3000, flat_block(1, SPU_BLOCK_LOOP_START, 0));
    put(0x3010, flat_block(2, SPU_BLOCK_LOOP_END, 0));
    simple_voice(0, 0x3000);
    key_on_full(0);
    mix(28 + 27);
    EXPECT_EQ(SpuGetKeyStatus(1), 1);
    EXPECT_EQ(spu_voices[0].end_flag, 0);
    mix(1);
    EXPECT_EQ(SpuGetKeyStatus(1), 0);
    EXPECT_EQ(spu_voices[0].end_flag, 1);
    EXPECT_EQ(mix(10), std::vector<int16_t>(20, 0));

    put(0x3010, flat_block(2, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT, 0));
    key_on_full(0);
    mix(56);
    EXPECT_EQ(SpuGetKeyStatus(1), 1);
    EXPECT_EQ(spu_voices[0].current_address, 0x3000u);
    EXPECT_EQ(spu_voices[0].end_flag, 1);
    const std::vector<int16_t> out = mix(2);
    // Block A again, through the envelope, the voice volume and the main volume (0x3FFF).
    const auto gain = [](int x) { return (x * 0x7FFE) >> 15; };
    EXPECT_EQ(left_of(out, 0), gain(gain(0x2000 * 0x7FFF >> 15)));
    EXPECT_EQ(left_of(out, 1), gain(gain(0x1000 * 0x7FFF >> 15)));

    // A loop address from the attributes wins over loop-start flags in the data.
    put(0x3010, flat_block(2, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT | SPU_BLOCK_LOOP_START, 0));
    SpuSetKey(SPU_ON, 1);
    SpuSetVoiceLoopStartAddr(0, 0x3020);
    mix(56);
    EXPECT_EQ(spu_voices[0].current_address, 0x3020u);
}

TEST_F(SpuVoice, SilentBlockPlaysAfterInit)
{
    SpuSetVoiceVolume(0, 0x3FFF, 0x3FFF);
    SpuSetVoicePitch(0, 0x4000);
    SpuSetKey(SPU_ON, 1);
    const std::vector<int16_t> out = mix(500);
    EXPECT_EQ(out, std::vector<int16_t>(1000, 0));
    EXPECT_EQ(SpuGetKeyStatus(1), 1);
    EXPECT_EQ(spu_voices[0].current_address, 0x1000u);
}

namespace {
int irq_calls = 0;
void count_irq(void) { irq_calls++; }
// Calls back into the library, as a game callback may: nothing is held at this point.
void reentrant_irq(void)
{
    irq_calls++;
    SpuSetIRQ(SPU_OFF);
    SpuSetKey(SPU_OFF, 1);
}
} // namespace

TEST_F(SpuVoice, IrqFiresOnceAtTheAddressAndIsReArmedOnlyByReset)
{
    irq_calls = 0;
    SpuSetIRQCallback(count_irq);
    put(0x4000, flat_block(1, 0));
    put(0x4010, flat_block(1, 0));
    put(0x4020, flat_block(1, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT));
    SpuSetIRQAddr(0x4018); // bits 4-18: the block at 0x4010
    SpuSetIRQ(SPU_ON);
    simple_voice(0, 0x4000);
    key_on_full(0);
    mix(27);
    EXPECT_EQ(irq_calls, 0);
    mix(1); // the 28th step decodes 0x4010
    EXPECT_EQ(irq_calls, 1);
    EXPECT_EQ(spu_common.irq_hit, 1);
    mix(28 * 6);
    EXPECT_EQ(irq_calls, 1);
    SpuSetIRQ(SPU_ON); // still enabled: hit stays
    mix(28 * 3);
    EXPECT_EQ(irq_calls, 1);
    SpuSetIRQ(SPU_RESET);
    mix(28 * 3);
    EXPECT_EQ(irq_calls, 2);
    SpuSetIRQ(SPU_OFF);
    SpuSetIRQ(SPU_ON); // disabled, then enabled: armed again
    mix(28 * 3);
    EXPECT_EQ(irq_calls, 3);

    // A transfer over the address, wrapping past the top, fires on the caller's thread.
    SpuSetKey(SPU_OFF, 1);
    SpuSetIRQAddr(0x10);
    SpuSetIRQ(SPU_RESET);
    SpuSetTransferStartAddr(0x7FFF0);
    SpuWrite0(0x10);
    EXPECT_EQ(irq_calls, 3);
    SpuSetTransferStartAddr(0);
    SpuWrite0(0x10); // 0 to 0xF: ends just before the address
    EXPECT_EQ(irq_calls, 3);
    SpuSetTransferStartAddr(0x7FFF0);
    SpuWrite0(0x30); // 0x7FFF0 to 0x1F, over 0x10
    EXPECT_EQ(irq_calls, 4);

    // The capture: the IRQ address in the voice 3 buffer fires at that position.
    SpuSetIRQ(SPU_RESET);
    SpuSetIRQAddr(SPU_CAPTURE_VOICE3 + 2 * 100);
    const uint32_t start = spu_common.capture_position;
    const int before = (int)((100 - start) & 511);
    mix(before);
    EXPECT_EQ(irq_calls, 4);
    mix(1);
    EXPECT_EQ(irq_calls, 5);

    // A callback may call back into the library.
    SpuSetIRQCallback(reentrant_irq);
    SpuSetIRQ(SPU_RESET);
    mix(512);
    EXPECT_EQ(irq_calls, 6);
    EXPECT_EQ(SpuGetIRQ(), 0);
}
