// The library's voices: which voice a note takes when all are busy, the utility volume
// and pan table and the SPU volumes they give, the rounded note-to-pitch rule, and the
// reverb send and settings.
#include "tests/console/snd/snd_test_kit.h"

#include "console/snd/snd_internal.h"

using namespace snd_test;

namespace {

// A bank whose program n has one tone of priority n.
Bank priority_bank()
{
    Bank bank;
    for (int n = 0; n < 8; n++) {
        Program p;
        Tone t;
        t.priority = (uint8_t)n;
        p.tones.push_back(t);
        bank.programs.push_back({n, p});
    }
    bank.vag_sizes = {32};
    return bank;
}

class SndVoice : public SndFixture {};

void volume(int voice, int16_t* left, int16_t* right) { SpuGetVoiceVolume(voice, left, right); }

} // namespace

TEST_F(SndVoice, AllocationWithEveryVoiceBusy)
{
    const int16_t bank = open_bank(priority_bank());
    EXPECT_EQ(SsSetReservedVoice(23), 23);
    EXPECT_EQ(SsSetReservedVoice(25), 23) << "out of range: kept";
    // Voices 0-22 with priorities 3, 1, 3, 1, ... in that order of age.
    for (int v = 0; v < 23; v++)
        ASSERT_EQ(SsUtKeyOn(bank, (int16_t)(v % 2 ? 1 : 3), 0, 60, 0, 127, 127), v);
    EXPECT_EQ(key(23), 0);

    // All are busy and keyed: a priority-2 note takes the oldest of the lowest (voice 1),
    // then the next oldest of them (voice 3).
    EXPECT_EQ(SsUtKeyOn(bank, 2, 0, 60, 0, 127, 127), 1);
    EXPECT_EQ(SsUtKeyOn(bank, 2, 0, 60, 0, 127, 127), 3);
    // A priority-0 note finds none at or below it.
    EXPECT_EQ(SsUtKeyOn(bank, 0, 0, 60, 0, 127, 127), -1);
    // A released voice (still sounding) goes first, even before older keyed ones.
    SsUtKeyOffV(12);
    EXPECT_EQ(key(12), 2);
    EXPECT_EQ(SsUtKeyOn(bank, 0, 0, 60, 0, 127, 127), 12);
    // A silent voice goes before everything.
    mix_frames(1);
    SsVabClose(bank);
    const int16_t again = open_bank(priority_bank());
    EXPECT_EQ(SsUtKeyOn(again, 7, 0, 60, 0, 127, 127), 0);
    EXPECT_EQ(key(23), 0) << "voice 23 was never the library's";
}

TEST_F(SndVoice, SequenceNotesStealLikeUtilityNotes)
{
    const int16_t bank = open_bank(priority_bank());
    SsSetReservedVoice(2);
    SsSetTickMode(2);
    // Program 5 (priority 5) on channel 0: three notes at once on two voices.
    Seq seq;
    seq.delta(0).raw({0xC0, 5}).delta(0).on(0, 60).delta(0).on(0, 62).delta(0).on(0, 64).delta(100).end();
    const int16_t id = SsSeqOpen(seq.bytes.data(), bank);
    SsSeqPlay(id, 1, 1);
    SsSeqCalledTbyT();
    EXPECT_EQ(snd_voices[0].note, 64) << "the third note took the oldest voice";
    EXPECT_EQ(snd_voices[1].note, 62);
    EXPECT_EQ(key(2), 0);
    SsSeqClose(id);
}

TEST_F(SndVoice, UtilityVolumeAndPanGiveTheSpuVolumes)
{
    const int16_t bank = open_bank(simple_bank());
    // Arguments left and right; the SPU volume registers that result at full tone,
    // program and bank volume with every pan centred.
    struct Case {
        int16_t left;
        int16_t right;
        int16_t spu_left;
        int16_t spu_right;
    };
    const Case cases[] = {
        {127, 127, 0x3FFF, 0x3FFF}, // pan 64
        {127, 0, 0x3FFF, 0}, // pan 0: left only
        {0, 127, 0, 0x3FFF}, // pan 127: right only
        {127, 63, 0x3FFF, 7935}, // pan 63 x 64 / 127 = 31: right 31/64
        {63, 127, 8061, 0x3FFF}, // pan 127 - 31 = 96: left (127 - 96) / 63
        {200, 200, 0x3FFF, 0x3FFF}, // clamped to 127
        {0, 0, 0, 0},
        {-5, -5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.right);
        ASSERT_EQ(SsUtKeyOnV(4, bank, 0, 0, 60, 0, c.left, c.right), 4);
        int16_t l = 0;
        int16_t r = 0;
        volume(4, &l, &r);
        EXPECT_EQ(l, c.spu_left);
        EXPECT_EQ(r, c.spu_right);
    }
}

TEST_F(SndVoice, PansOfBankProgramAndToneAddUp)
{
    // Each centred at 64: a bank pan of 96 and a tone pan of 0 cancel to pan 32 beyond the
    // centred utility pan, so the right side plays at half.
    Bank bank = simple_bank();
    bank.master_pan = 96;
    bank.programs[0].second.tones[0].pan = 0;
    const int16_t id = open_bank(bank);
    ASSERT_EQ(SsUtKeyOnV(0, id, 0, 0, 60, 0, 127, 127), 0);
    int16_t l = 0;
    int16_t r = 0;
    volume(0, &l, &r);
    EXPECT_EQ(l, 0x3FFF);
    EXPECT_EQ(r, 8191);
    // Far past either side: one side only.
    Bank wide = simple_bank();
    wide.master_pan = 127;
    wide.programs[0].second.pan = 127;
    SsVabClose(id);
    const int16_t w = open_bank(wide);
    ASSERT_EQ(SsUtKeyOnV(0, w, 0, 0, 60, 0, 127, 127), 0);
    volume(0, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0x3FFF);
}

TEST_F(SndVoice, NoteToPitchIsRoundedAndLimited)
{
    struct Case {
        int16_t note;
        int16_t fine;
        uint8_t centre;
        uint8_t centre_fine;
        uint16_t pitch;
    };
    const Case cases[] = {
        {60, 0, 60, 0, 4096},    {72, 0, 60, 0, 8192},
        {48, 0, 60, 0, 2048},    {61, 0, 60, 0, 4340}, // 4339.56: the SPU library's own rule would give 4339
        {60, 64, 60, 0, 4216}, // half a semitone
        {60, 0, 60, 64, 4216}, // the centre's fine tune adds the same way
        {60, -128, 60, 0, 3866}, // 3866.11
        {84, 0, 60, 0, 0x3FFF}, // 16384: limited
        {127, 0, 0, 0, 0x3FFF},  {0, 0, 127, 0, 3}, // 2.68
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SsPitchFromNote(c.note, c.fine, c.centre, c.centre_fine), c.pitch)
            << c.note << " " << c.fine << " " << (int)c.centre << " " << (int)c.centre_fine;
        EXPECT_EQ(vorl_snd_note_pitch(c.note, c.fine, c.centre, c.centre_fine), c.pitch);
    }
    // A voice's pitch follows the same rule through its tone's centre and fine tune.
    Bank bank = simple_bank();
    bank.programs[0].second.tones[0].centre = 48;
    const int16_t id = open_bank(bank);
    ASSERT_EQ(SsUtKeyOnV(2, id, 0, 0, 49, 0, 127, 127), 2);
    uint16_t pitch = 0;
    SpuGetVoicePitch(2, &pitch);
    EXPECT_EQ(pitch, 4340);
    EXPECT_EQ(SsUtChangePitch(2, id, 0, 49, 0, 60, 0), 0);
    SpuGetVoicePitch(2, &pitch);
    EXPECT_EQ(pitch, 8192);
    EXPECT_EQ(SsUtChangePitch(24, id, 0, 49, 0, 60, 0), -1);
}

TEST_F(SndVoice, VoiceVolumeCallsAndKeyOff)
{
    const int16_t bank = open_bank(simple_bank());
    ASSERT_EQ(SsUtKeyOnV(3, bank, 0, 0, 60, 0, 127, 127), 3);
    EXPECT_EQ(SsUtSetVVol(3, 100, 0x80 | 27), 0);
    int16_t l = 0;
    int16_t r = 0;
    volume(3, &l, &r);
    EXPECT_EQ(l, 12900);
    EXPECT_EQ(r, 27 * 129) << "only the low 7 bits count";
    EXPECT_EQ(SsUtGetVVol(3, &l, &r), 0);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(r, 27);
    EXPECT_EQ(SsUtSetVVol(24, 1, 1), -1);
    EXPECT_EQ(SsUtGetVVol(-1, &l, &r), -1);

    EXPECT_EQ(SsUtKeyOff(3, 9, 9, 9, 9), 0);
    EXPECT_EQ(key(3), 2);
    EXPECT_EQ(SsUtKeyOff(24, 0, 0, 0, 0), -1);
    EXPECT_EQ(SsUtKeyOnV(24, bank, 0, 0, 60, 0, 127, 127), -1);
    ASSERT_EQ(SsUtKeyOnV(5, bank, 0, 0, 60, 0, 127, 127), 5);
    SsUtAllKeyOff(0);
    EXPECT_EQ(key(5), 2);
}

TEST_F(SndVoice, ReverbSendFollowsTheToneAndTheSettingsReachTheSpu)
{
    Bank bank = simple_bank();
    Program wet;
    Tone t;
    t.mode = 0x04;
    wet.tones.push_back(t);
    bank.programs.push_back({1, wet});
    const int16_t id = open_bank(bank);
    SpuSetReverbVoice(SPU_ON, 1u << 6);
    ASSERT_EQ(SsUtKeyOnV(6, id, 0, 0, 60, 0, 127, 127), 6);
    EXPECT_EQ(SpuGetReverbVoice() & (1u << 6), 0u);
    ASSERT_EQ(SsUtKeyOnV(6, id, 1, 0, 60, 0, 127, 127), 6);
    EXPECT_EQ(SpuGetReverbVoice() & (1u << 6), 1u << 6);

    SsUtSetReverbDepth(10, 10);
    EXPECT_EQ(SsUtSetReverbType(3), 3);
    EXPECT_EQ(SsUtGetReverbType(), 3);
    SpuReverbAttr attr {};
    SpuGetReverbModeParam(&attr);
    EXPECT_EQ(attr.mode, 3);
    EXPECT_EQ(attr.depth.left, 0) << "a new type starts at depth 0";
    EXPECT_EQ(SpuGetReverb(), 0) << "setting the type does not switch reverb on";
    EXPECT_EQ(SsUtSetReverbType(10), -1);
    EXPECT_EQ(SsUtGetReverbType(), 3);
    SsUtReverbOn();
    EXPECT_EQ(SpuGetReverb(), 1);
    SsUtSetReverbDepth(127, 200);
    SpuGetReverbModeParam(&attr);
    EXPECT_EQ(attr.depth.left, 32767);
    EXPECT_EQ(attr.depth.right, 32767);
    SsUtSetReverbDepth(48, -1);
    SpuGetReverbModeParam(&attr);
    EXPECT_EQ(attr.depth.left, 48 * 32767 / 127);
    EXPECT_EQ(attr.depth.right, 0);
    SsUtReverbOff();
    EXPECT_EQ(SpuGetReverb(), 0);
    SsUtSetReverbDelay(41);
    SsUtSetReverbFeedback(93);
    int32_t delay = 0, feedback = 0;
    SpuGetReverbModeDelayTime(&delay);
    SpuGetReverbModeFeedback(&feedback);
    EXPECT_EQ(delay, 41);
    EXPECT_EQ(feedback, 93);
}

TEST_F(SndVoice, MasterAndCdInputVolumes)
{
    int16_t l = 0;
    int16_t r = 0;
    SsSetMVol(127, -3);
    SsGetMVol(&l, &r);
    EXPECT_EQ(l, 127);
    EXPECT_EQ(r, 0);
    SpuGetCommonMasterVolume(&l, &r);
    EXPECT_EQ(l, 0x3FFF);
    EXPECT_EQ(r, 0);
    SsSetMVol(300, 64);
    SpuGetCommonMasterVolume(&l, &r);
    EXPECT_EQ(l, 0x3FFF);
    EXPECT_EQ(r, 64 * 129);

    SsSetSerialVol(0, 127, 64);
    SpuGetCommonCDVolume(&l, &r);
    EXPECT_EQ(l, 32767);
    EXPECT_EQ(r, 64 * 32767 / 127);
    SsSetSerialVol(1, 0, 0); // only port 0
    SpuGetCommonCDVolume(&l, &r);
    EXPECT_EQ(l, 32767);

    int32_t on = -1;
    SsSetSerialAttr(0, 0, 0);
    SpuGetCommonCDMix(&on);
    EXPECT_EQ(on, 0);
    SsSetSerialAttr(0, 0, 1);
    SpuGetCommonCDMix(&on);
    EXPECT_EQ(on, 1);
    SsSetSerialAttr(0, 1, 1);
    SpuGetCommonCDReverb(&on);
    EXPECT_EQ(on, 1);
}
