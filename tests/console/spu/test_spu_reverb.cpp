// The reverb against a single-precision reference written here from the reverb's rules,
// within one step of the 16-bit output, for every type; the echo's delay; depth 0 and
// type 0 add nothing. The CD input carries the test signal (CD reverb on).
#include "tests/console/spu/spu_test_kit.h"

#include <cmath>
#include <random>

using namespace spu_test;

namespace {

// Each test starts from a fresh SPU, sets the reverb up, feeds it a known sound and mixes, then
// checks the samples against computed values or against another mix. Mostly the sound is CD
// frames, which must be in the ring before the mix that plays them. RefReverb models the wet
// signal: setup picks the lengths and gains, then frame runs once per mixed frame, in the same
// order, because its delay lines carry over from frame to frame. The tests add the dry signal
// themselves and pass the sum through output_of.
class SpuReverb : public SpuFixture {};

// The reference: per side four damped combs into two all-passes, or one echo line.
struct RefReverb {
    // Only the first length entries are used. The longest case, type 6 on the right, needs
    // (int)(1617 * 1.45) + 23 = 2367. The length starts at 0, so setup must run before side takes
    // a remainder by it.
    struct Comb {
        std::vector<float> line = std::vector<float>(2600, 0.0f);
        int length = 0;
        int pos = 0;
        float state = 0.0f;
    };
    struct Allpass {
        std::vector<float> line = std::vector<float>(800, 0.0f);
        int length = 0;
        int pos = 0;
    };
    Comb comb[2][4];
    Allpass ap[2][2];
    std::vector<float> echo[2] = {std::vector<float>(33075, 0.0f), std::vector<float>(33075, 0.0f)};
    int echo_length = 1;
    int echo_pos = 0;
    float echo_feedback = 0.0f;
    bool echo_on = false;
    float feedback = 0.0f;
    float damping = 0.0f;
    float gain = 0.0f;

    void setup(int type, int delay, int fb)
    {
        if (type == 7 || type == 8) {
            echo_on = true;
            // Delay 64 gives 64 / 127 * 33074, cut to 16667 frames. Delay 0 would give 0, and the
            // remainder on the next line would divide by zero, hence the minimum of 1.
            echo_length = std::max(1, (int)((float)(delay & 127) / 127.0f * 33074.0f));
            echo_pos %= echo_length;
            // Type 8 feeds nothing back, so its echo sounds once; type 7 repeats, at most at 0.9
            // of the level before.
            echo_feedback = type == 7 ? (float)(fb & 127) / 127.0f * 0.9f : 0.0f;
            return;
        }
        // Columns are length scale, comb feedback and damping. Rows 7 and 8 are never read, since
        // those types return above.
        static const float table[10][3] = {{0, 0, 0},
                                           {0.45f, 0.72f, 0.40f},
                                           {0.35f, 0.66f, 0.45f},
                                           {0.55f, 0.76f, 0.40f},
                                           {0.75f, 0.81f, 0.35f},
                                           {1.00f, 0.86f, 0.30f},
                                           {1.45f, 0.91f, 0.25f},
                                           {0, 0, 0},
                                           {0, 0, 0},
                                           {0.22f, 0.88f, 0.05f}};
        static const int base[4] = {1116, 1277, 1422, 1617};
        static const int ap_len[2][2] = {{556, 341}, {579, 364}};
        echo_on = false;
        feedback = table[type][1];
        damping = table[type][2];
        for (int i = 0; i < 4; i++) {
            const int n = (int)((float)base[i] * table[type][0]);
            comb[0][i].length = std::clamp(n, 16, 2600);
            // The right combs are 23 samples longer, so the two sides ring differently: for type 9
            // the first comb has 245 samples on the left and 268 on the right.
            comb[1][i].length = std::clamp(n + 23, 16, 2600);
        }
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < 2; i++)
                ap[s][i].length = ap_len[s][i];
        // Scales the input so that a steady signal leaves each comb at a quarter of its level and
        // the four together at unity, whatever the feedback.
        gain = (1.0f - feedback) * 0.25f;
    }

    float side(int s, float in)
    {
        if (echo_on) {
            // Reading before writing makes the delay exactly echo_length frames. The position is
            // shared by both sides, so it must not move here.
            const float y = echo[s][echo_pos];
            echo[s][echo_pos] = y * echo_feedback + in;
            return y;
        }
        float sum = 0.0f;
        for (Comb& c : comb[s]) {
            const float y = c.line[c.pos];
            // The low-pass sits in the feedback path only: the undamped y goes into the sum, while
            // each further pass loses more treble.
            c.state = c.state * damping + y * (1.0f - damping);
            c.line[c.pos] = c.state * feedback + in * gain;
            c.pos = (c.pos + 1) % c.length;
            sum += y;
        }
        Allpass& a1 = ap[s][0];
        const float b = a1.line[a1.pos];
        a1.line[a1.pos] = b * 0.5f + sum;
        a1.pos = (a1.pos + 1) % a1.length;
        const float x = b - sum;
        Allpass& a2 = ap[s][1];
        const float c = a2.line[a2.pos];
        a2.line[a2.pos] = c * 0.5f + x;
        a2.pos = (a2.pos + 1) % a2.length;
        return c - x;
    }

    void frame(float in_l, float in_r, float* out_l, float* out_r)
    {
        *out_l = side(0, in_l);
        *out_r = side(1, in_r);
        if (echo_on)
            echo_pos = (echo_pos + 1) % echo_length;
    }
};

// The CD signal, into the ring; the mix uses it at full CD volume.
std::vector<int16_t> cd_signal(int frames, unsigned seed)
{
    // The seed fixes the signal within a build. Another standard library may draw other numbers,
    // which is harmless because the expected values come from the same vector.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-9000, 9000);
    std::vector<int16_t> s(2 * (size_t)frames);
    for (int16_t& x : s)
        x = (int16_t)d(rng);
    return s;
}

void push_signal(const std::vector<int16_t>& s, size_t first, size_t frames)
{
    std::vector<uint32_t> packed(frames);
    // Left goes in the low half, right in the high half. Without the uint16_t cast a negative left
    // sample would sign-extend over the right one.
    for (size_t i = 0; i < frames; i++)
        packed[i] = (uint16_t)s[2 * (first + i)] | (uint32_t)(uint16_t)s[2 * (first + i) + 1] << 16;
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_EQ(vorl_snd_push_cd_frames(packed.data(), (int)frames), (int)frames);
}

void cd_into_reverb(int type, int16_t depth_l, int16_t depth_r, int delay, int feedback)
{
    SpuSetCommonCDVolume(0x7FFF, 0x7FFF);
    SpuSetCommonCDReverb(SPU_ON);
    SpuSetCommonMasterVolume(0x3FFF, 0x3FFF);
    SpuReverbAttr a {};
    a.mask = 0;
    a.mode = type;
    a.depth = {depth_l, depth_r};
    a.delay = delay;
    a.feedback = feedback;
    ASSERT_EQ(SpuSetReverbModeParam(&a), 0);
    SpuSetReverb(SPU_ON);
}

// Dry plus wet is limited before the main volume, as in the mixer, so 40000 counts as 32767 and
// comes out as 32765.
int output_of(int dry)
{
    dry = std::clamp(dry, -32768, 32767);
    return std::min((dry * 0x7FFE) >> 15, 32767);
}

} // namespace

TEST_F(SpuReverb, EveryTypeMatchesTheSinglePrecisionReference)
{
    const int frames = 12000;
    const std::vector<int16_t> signal = cd_signal(frames, 7);
    const int types[] = {1, 2, 3, 4, 5, 6, 9, 7, 8};
    for (int type : types) {
        SpuInit();
        const int16_t depth_l = 0x5000;
        const int16_t depth_r = -0x3000;
        cd_into_reverb(type, depth_l, depth_r, 40, 100);
        RefReverb ref;
        ref.setup(type, 40, 100);
        int worst = 0;
        // The reference lives across the three pieces, so the mixer's reverb state must also
        // survive from one mix call to the next.
        for (int at = 0; at < frames; at += 4000) {
            push_signal(signal, (size_t)at, 4000);
            const std::vector<int16_t> got = mix(4000);
            for (int f = 0; f < 4000; f++) {
                // The shift rounds down, so 9000 becomes 8999 but -9000 stays -9000.
                const int cd_l = (0x7FFF * signal[2 * (size_t)(at + f)]) >> 15;
                const int cd_r = (0x7FFF * signal[2 * (size_t)(at + f) + 1]) >> 15;
                float y_l, y_r;
                ref.frame((float)cd_l, (float)cd_r, &y_l, &y_r);
                const int l = output_of(cd_l + (int)((float)depth_l * y_l / 32768.0f));
                const int r = output_of(cd_r + (int)((float)depth_r * y_r / 32768.0f));
                worst = std::max({worst, std::abs(got[2 * (size_t)f] - l), std::abs(got[2 * (size_t)f + 1] - r)});
            }
        }
        // One step is allowed because a tiny float difference can tip the cut to an integer either
        // way.
        EXPECT_LE(worst, 1) << "type " << type;
    }
}

TEST_F(SpuReverb, EchoComesBackAfterTheDelayTime)
{
    struct Case {
        int delay;
        int echo_after;
    } cases[] = {{127, 33074}, {0, 1}, {64, 16667}};
    for (const Case& c : cases) {
        SpuInit();
        cd_into_reverb(7, 0x7FFF, 0x7FFF, c.delay, 127);
        const uint32_t impulse = (uint16_t)20000 | (uint32_t)(uint16_t)10000 << 16;
        vorl_snd_push_cd_frames(&impulse, 1);
        const std::vector<int16_t> got = mix(c.echo_after + 2);
        // Frame 0 carries the dry impulse and is skipped; with delay 0 the echo is already at
        // frame 1 and this loop is empty.
        for (int f = 1; f < c.echo_after; f++)
            ASSERT_EQ(got[2 * (size_t)f], 0) << "delay " << c.delay << " frame " << f;
        const int in = (0x7FFF * 20000) >> 15;
        // The dry signal is over by now, so this is the echo alone: 20000 becomes 19999 after the
        // CD volume, 19998 after the depth and 19996 after the main volume.
        EXPECT_EQ(got[2 * (size_t)c.echo_after], output_of((int)(32767.0f * (float)in / 32768.0f)))
            << "delay " << c.delay;
    }
}

TEST_F(SpuReverb, DepthZeroAndTypeZeroAddNothing)
{
    const std::vector<int16_t> signal = cd_signal(3000, 9);
    SpuSetCommonCDVolume(0x7FFF, 0x7FFF);
    push_signal(signal, 0, 3000);
    // This baseline never sets the main volume, so it relies on SpuInit leaving the 0x3FFF that
    // cd_into_reverb sets below.
    const std::vector<int16_t> dry = mix(3000);

    struct Case {
        int type;
        int16_t depth;
    } cases[] = {{5, 0}, {0, 0x7FFF}};
    for (const Case& c : cases) {
        SpuInit();
        cd_into_reverb(c.type, c.depth, c.depth, 0, 0);
        push_signal(signal, 0, 3000);
        EXPECT_EQ(mix(3000), dry) << "type " << c.type;
    }
}

TEST_F(SpuReverb, VoicesReachTheReverbByTheirMask)
{
    // A voice outside the reverb mask sounds dry only; inside it, it changes the output.
    put(0x2000, flat_block(5, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT));
    simple_voice(4, 0x2000);
    // No CD frames are pushed in this test; the call is here to switch the reverb on, so the two
    // runs differ only in the voice mask.
    cd_into_reverb(5, 0x7FFF, 0x7FFF, 0, 0);
    SpuSetKey(SPU_ON, 1u << 4);
    const std::vector<int16_t> dry = mix(3000);
    SpuInit();
    put(0x2000, flat_block(5, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT));
    simple_voice(4, 0x2000);
    cd_into_reverb(5, 0x7FFF, 0x7FFF, 0, 0);
    SpuSetReverbVoice(SPU_ON, 1u << 4);
    SpuSetKey(SPU_ON, 1u << 4);
    EXPECT_NE(mix(3000), dry);
}
