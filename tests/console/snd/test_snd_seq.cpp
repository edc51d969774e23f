// The sequencer driven one tick at a time with SsSeqCalledTbyT: notes at the ticks their
// resolution and tempo give, tempo changes, repeats of the whole sequence and of NRPN
// loops, the damper, fades, and streams that are malformed or end early.
#include "tests/console/snd/snd_test_kit.h"

#include "console/snd/snd_internal.h"

#include <cmath>

using namespace snd_test;

namespace {

// Note-ons so far (every one ages the library's voices by one).
uint32_t note_ons() { return snd_settings.age_counter; }

class SndSeq : public SndFixture {
protected:
    void SetUp() override
    {
        SndFixture::SetUp();
        bank_ = open_bank(simple_bank());
    }
    // Opens and plays the sequence (kept alive by the fixture) at the tick mode given.
    int16_t play(const Seq& seq, int loops = 1, int32_t mode = 2)
    {
        SsSetTickMode(mode);
        seqs_.push_back(seq.bytes);
        const int16_t id = SsSeqOpen(seqs_.back().data(), bank_);
        EXPECT_GE(id, 0);
        SsSeqPlay(id, 1, (int16_t)loops);
        return id;
    }
    // The first tick (from now) after which voice 0 is keyed on; -1 within `limit`.
    static int ticks_until_key_on(int voice, int limit)
    {
        for (int n = 1; n <= limit; n++) {
            SsSeqCalledTbyT();
            if (key(voice) == 1)
                return n;
        }
        return -1;
    }
    int16_t bank_ = -1;
    std::vector<std::vector<uint8_t>> seqs_;
};

} // namespace

TEST_F(SndSeq, ResolutionAndTempoZeroMeanFourSequenceTicksAtTwoHundredFortyHertz)
{
    // 480 ticks per quarter and 500000 us per quarter: a note at 480 starts after 120 ticks.
    Seq seq(0, 0);
    seq.delta(480).on(0, 60).delta(480).off(0, 60).delta(0).end();
    play(seq);
    ticks(119);
    EXPECT_EQ(key(0), 0);
    ticks(1);
    EXPECT_EQ(key(0), 1);
    ticks(119);
    EXPECT_EQ(key(0), 1);
    ticks(1);
    EXPECT_EQ(key(0), 2) << "released at tick 240";
}

TEST_F(SndSeq, NotesFallAtTheTicksOfTheirTimeWithTheRemainderCarried)
{
    // Each case: resolution, tempo, tick mode, and three notes 10 sequence ticks apart;
    // the onsets are the first library ticks at which the accumulated time reaches 10, 20
    // and 30. Without the carried remainder the gaps would all equal the first.
    struct Case {
        uint16_t resolution;
        uint32_t tempo;
        int32_t mode;
        int onsets[3];
    };
    const Case cases[] = {
        {96, 500000, 1, {4, 7, 10}}, // 3.2 sequence ticks a tick at 60 Hz
        {96, 500000, 3, {7, 13, 19}}, // 1.6 at 120 Hz
        {96, 500000, 4, {3, 6, 8}}, // 3.84 at 50 Hz
        {480, 1000000, 2, {5, 10, 15}}, // 2 at 240 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " " << c.tempo << " mode " << c.mode);
        Seq seq(c.resolution, c.tempo);
        seq.delta(10).on(0, 60).delta(10).on(0, 61).delta(10).on(0, 62).delta(100).end();
        const int16_t id = play(seq, 1, c.mode);
        int tick = 0;
        for (int n = 0; n < 3; n++) {
            const int got = ticks_until_key_on(n, 40);
            ASSERT_GT(got, 0) << "note " << n;
            tick += got;
            EXPECT_EQ(tick, c.onsets[n]) << "note " << n;
        }
        SsSeqClose(id);
        SsUtAllKeyOff(0);
        SsInit();
        bank_ = open_bank(simple_bank());
    }
}

TEST_F(SndSeq, TempoEventsChangeTheSpeedAndZeroIsIgnored)
{
    // At 240 Hz and 480 per quarter: 4 sequence ticks a tick at 500000, 8 at 250000, 2 at
    // 1000000. The first tick still runs at the old tempo: the change comes within it.
    Seq seq;
    seq.delta(0)
        .tempo(250000)
        .delta(80)
        .on(0, 60)
        .delta(0)
        .tempo(0)
        .delta(80)
        .on(0, 61)
        .delta(0)
        .tempo(1000000)
        .delta(80)
        .on(0, 62)
        .delta(100)
        .end();
    play(seq);
    EXPECT_EQ(ticks_until_key_on(0, 100), 11); // 4 in the first tick, then 80 - 4 at 8
    EXPECT_EQ(ticks_until_key_on(1, 100), 10) << "tempo 0 leaves 250000";
    EXPECT_EQ(ticks_until_key_on(2, 100), 38);
}

TEST_F(SndSeq, RepeatsOfTheWholeSequenceThenItsNext)
{
    // One note a pass; a pass is 20 sequence ticks, 5 library ticks.
    Seq once;
    once.delta(0).on(0, 60).delta(10).off(0, 60).delta(10).end();
    Seq next;
    next.delta(0).on(0, 70).delta(10).off(0, 70).delta(10).end();

    const int16_t endless = play(once, 0);
    ticks(5 * 10 + 1);
    EXPECT_EQ(note_ons(), 11u);
    EXPECT_EQ(SsIsEos(endless, 0), 1);
    SsSeqClose(endless);

    const uint32_t before = note_ons();
    const int16_t twice = play(once, 2);
    seqs_.push_back(next.bytes);
    const int16_t following = SsSeqOpen(seqs_.back().data(), bank_);
    SsSeqSetNext(twice, following);
    ticks(9);
    EXPECT_EQ(note_ons() - before, 2u);
    EXPECT_EQ(SsIsEos(twice, 0), 1);
    EXPECT_EQ(SsIsEos(following, 0), 0);
    ticks(1);
    EXPECT_EQ(SsIsEos(twice, 0), 0) << "stopped after its second pass";
    EXPECT_EQ(SsIsEos(following, 0), 1) << "its next sequence took over";
    EXPECT_EQ(snd_seqs[twice].finished, 1);
    ticks(20);
    EXPECT_EQ(note_ons() - before, 3u) << "the next one plays once";
    EXPECT_EQ(SsIsEos(following, 0), 0);
}

TEST_F(SndSeq, NrpnLoopsRepeatTheirSection)
{
    // NRPN 20 marks the loop start, data entry its count, NRPN 30 its end; one note inside.
    struct Case {
        int count;
        uint32_t note_ons_after_700_ticks;
    };
    // Endless: ticks 1, 5, 10 ... 700, more passes than a count of 127 would give.
    const Case cases[] = {{3, 3}, {1, 1}, {0, 141}, {127, 141}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Seq seq;
        seq.delta(0).cc(0, 99, 20).delta(0).cc(0, 6, c.count);
        seq.delta(0).on(0, 60).delta(10).off(0, 60).delta(10).cc(0, 99, 30);
        seq.delta(1000).end();
        const uint32_t before = note_ons();
        const int16_t id = play(seq);
        ticks(700);
        EXPECT_EQ(note_ons() - before, c.note_ons_after_700_ticks);
        SsSeqClose(id);
    }
}

TEST_F(SndSeq, ASecondLoopStartInsideALoopIsIgnored)
{
    Seq seq;
    seq.delta(0).cc(0, 99, 20).delta(0).cc(0, 6, 2);
    seq.delta(0).on(0, 60).delta(10).cc(0, 99, 20).delta(0).cc(0, 6, 5).delta(10).cc(0, 99, 30);
    seq.delta(1000).end();
    play(seq);
    ticks(200);
    EXPECT_EQ(note_ons(), 2u) << "the inner start neither moved the mark nor set the count";
}

TEST_F(SndSeq, DamperHoldsReleasedNotesUntilItLifts)
{
    Seq seq;
    seq.delta(0).cc(0, 64, 127).delta(0).on(0, 60).delta(8).off(0, 60);
    seq.delta(8).cc(0, 64, 0).delta(100).end();
    play(seq);
    ticks(1);
    EXPECT_EQ(key(0), 1);
    ticks(1);
    EXPECT_EQ(key(0), 1) << "note off under the damper";
    EXPECT_EQ(snd_voices[0].sustained, 1);
    ticks(2);
    EXPECT_EQ(key(0), 2) << "the damper lifted";
}

TEST_F(SndSeq, FadesMoveTheSequenceVolumeTickByTick)
{
    Seq seq;
    seq.delta(0).on(0, 60, 127).delta(10000).end();
    const int16_t id = play(seq);
    ticks(1);
    int16_t left = 0;
    int16_t right = 0;
    int16_t vl = 0;
    int16_t vr = 0;

    // 127 down over 254 ticks: 0.5 a tick; after 127 ticks half way, the voice at half.
    SsSeqSetDecrescendo(id, 127, 254);
    ticks(127);
    SsSeqGetVol(id, &left, &right);
    EXPECT_EQ(left, 63);
    SpuGetVoiceVolume(0, &vl, &vr);
    EXPECT_EQ(vl, 8191);
    EXPECT_EQ(vr, 8191);
    ticks(200);
    SsSeqGetVol(id, &left, &right);
    EXPECT_EQ(left, 0) << "clamped at 0";
    SpuGetVoiceVolume(0, &vl, &vr);
    EXPECT_EQ(vl, 0);

    // Back up at once (ticks 0), then a fade is cancelled by a set volume.
    SsSeqSetCrescendo(id, 127, 0);
    SsSeqGetVol(id, &left, &right);
    EXPECT_EQ(left, 127);
    SpuGetVoiceVolume(0, &vl, &vr);
    EXPECT_EQ(vl, 0x3FFF);
    SsSeqSetDecrescendo(id, 100, 10);
    ticks(5);
    SsSeqSetVol(id, 127, 0);
    ticks(5);
    SsSeqGetVol(id, &left, &right);
    EXPECT_EQ(left, 127);
    EXPECT_EQ(right, 0);
    SpuGetVoiceVolume(0, &vl, &vr);
    EXPECT_EQ(vl, 0x3FFF);
    EXPECT_EQ(vr, 0);
}

TEST_F(SndSeq, PauseReplayAndStop)
{
    Seq seq;
    seq.delta(0).on(0, 60).delta(8).on(0, 62).delta(1000).end();
    const int16_t id = play(seq);
    ticks(1);
    SsSeqPause(id);
    EXPECT_EQ(key(0), 2) << "paused: its voices released";
    EXPECT_EQ(SsIsEos(id, 0), 0);
    ticks(10);
    EXPECT_EQ(note_ons(), 1u);
    SsSeqReplay(id);
    ticks(2);
    EXPECT_EQ(note_ons(), 2u) << "it went on where it was";
    SsSeqStop(id);
    SsSeqPlay(id, 1, 1);
    ticks(1);
    EXPECT_EQ(note_ons(), 3u) << "a stopped sequence starts again from the top";
    SsSeqPlay(id, 0, 1); // any mode but 1: paused
    EXPECT_EQ(SsIsEos(id, 0), 0);
}

TEST_F(SndSeq, MalformedStreamsStopTheSequence)
{
    // A data byte before any status byte.
    Seq no_status;
    no_status.delta(0).raw({60, 100}).delta(0).on(0, 60);
    const int16_t a = play(no_status);
    ticks(1);
    EXPECT_EQ(SsIsEos(a, 0), 0);
    EXPECT_EQ(note_ons(), 0u);

    // Sized: a stream cut in the middle of a note stops there and reads nothing past it.
    Seq cut;
    cut.delta(0).on(0, 60).delta(4).raw({0x90, 62});
    std::vector<uint8_t>* bytes = new std::vector<uint8_t>(cut.bytes);
    bytes->shrink_to_fit();
    const int16_t b = vorl_snd_seq_open_sized(bytes->data(), bytes->size(), bank_);
    ASSERT_GE(b, 0);
    SsSeqPlay(b, 1, 1);
    ticks(3);
    EXPECT_EQ(note_ons(), 1u);
    EXPECT_EQ(SsIsEos(b, 0), 0);
    SsSeqClose(b);
    delete bytes;

    // Too short for a header, or the wrong magic.
    EXPECT_EQ(vorl_snd_seq_open_sized(cut.bytes.data(), 14, bank_), -1);
    Seq wrong;
    wrong.bytes[0] = 'Q';
    EXPECT_EQ(SsSeqOpen(wrong.bytes.data(), bank_), -1);
}

TEST_F(SndSeq, TheTableSizeLimitsOpenSequences)
{
    Seq seq;
    seq.delta(0).end();
    SsSetTableSize(nullptr, 2, 1);
    EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), 0);
    EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), 1);
    EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), -1);
    SsSeqClose(0);
    EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), 0);
    SsSetTableSize(nullptr, 40, 1); // out of range: 32
    for (int i = 2; i < 32; i++)
        EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), i);
    EXPECT_EQ(SsSeqOpen(seq.bytes.data(), bank_), -1);
}

TEST_F(SndSeq, PitchBendFollowsTheToneRanges)
{
    // Bend range 2 semitones each way: full up gives +255/128 of a semitone, full down -2.
    Seq seq;
    seq.delta(0).on(0, 60).delta(8).raw({0xE0, 0x7F, 0x7F}).delta(8).raw({0xE0, 0, 0});
    seq.delta(8).raw({0xE0, 0, 0x40}).delta(100).end();
    play(seq);
    // Ticks 1, 2, 4 and 6: the note, then each bend (8 sequence ticks apart, 4 a tick).
    const struct {
        int ticks;
        uint16_t pitch;
    } steps[] = {{1, 4096}, {1, 4596}, {2, 3649}, {2, 4096}};
    for (const auto& step : steps) {
        ticks(step.ticks);
        uint16_t pitch = 0;
        SpuGetVoicePitch(0, &pitch);
        EXPECT_EQ(pitch, step.pitch);
    }
}

TEST_F(SndSeq, TheAutomaticTickRunsOnlyFromStartToEnd)
{
    SsSetTickMode(2);
    const struct {
        const char* name;
        void (*start)(void);
    } starts[] = {{"SsStart", SsStart}, {"SsStart2", SsStart2}};
    for (const auto& s : starts) {
        Seq seq;
        seq.delta(0).on(0, 60).delta(10000).end();
        seqs_.push_back(seq.bytes);
        const int16_t id = SsSeqOpen(seqs_.back().data(), bank_);
        SsSeqPlay(id, 1, 1);
        const uint32_t before = note_ons();
        mix_frames(44100 / 100);
        EXPECT_EQ(note_ons(), before) << s.name << ": not started";
        s.start();
        mix_frames(44100 / 100);
        EXPECT_EQ(note_ons(), before + 1) << s.name;
        EXPECT_EQ(snd_seqs[id].time_to_next, 10000.0 - 4.0 * 2) << s.name; // 2 ticks in 441 frames at 240 Hz
        SsEnd();
        mix_frames(44100);
        EXPECT_EQ(snd_seqs[id].time_to_next, 10000.0 - 4.0 * 2) << s.name;
        SsSeqClose(id);
    }
}
