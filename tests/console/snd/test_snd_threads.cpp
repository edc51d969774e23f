// The sequencer ticking inside the mixer on its own thread while the game thread opens,
// plays, fades and closes sequences and banks and fires single tones: every path holds
// the SPU mutex, so ThreadSanitizer sees no race and nothing is torn.
#include "tests/console/snd/snd_test_kit.h"
#include "tests/support/wait_for.h"

#include <atomic>
#include <thread>

using namespace snd_test;

namespace {

class SndThreads : public SndFixture {};

// Mixes counted by the audio thread below.
std::atomic<int> mixed {0};

// Lets the mixer run between two calls of the game thread, so that a call which forgot
// the mutex meets the tick without any other lock ordering them: a whole mix begins and
// ends in between.
void settle()
{
    const int seen = mixed.load();
    EXPECT_TRUE(vorl_test::wait_for([seen] { return mixed.load() >= seen + 2; })) << "the mixer stopped";
}

} // namespace

TEST_F(SndThreads, SequencerInTheMixerAgainstTheGameThread)
{
    SsSetTickMode(2);
    SsStart();
    std::atomic<bool> stop {false};
    mixed.store(0);
    std::thread audio([&] {
        std::vector<int16_t> out(2 * 512);
        while (!stop.load()) {
            vorl_snd_mix(out.data(), 512);
            mixed.fetch_add(1);
        }
    });

    Seq seq;
    seq.delta(0).cc(0, 99, 20).delta(0).on(0, 60, 127).delta(20).off(0, 60).delta(0).on(0, 64);
    seq.delta(20).cc(0, 7, 90).delta(0).raw({0xE0, 0, 0x50}).delta(10).cc(0, 99, 30).delta(40).end();
    for (int round = 0; round < 40; round++) {
        const int16_t bank = open_bank(simple_bank());
        const int16_t a = SsSeqOpen(seq.bytes.data(), bank);
        const int16_t b = SsSeqOpen(seq.bytes.data(), bank);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        SsSeqSetNext(a, b);
        settle();
        SsSeqPlay(a, 1, 2);
        settle();
        SsSeqSetDecrescendo(a, 60, 50);
        settle();
        const int16_t voice = SsUtKeyOn(bank, 0, 0, 72, 0, 100, 50);
        settle();
        SsSeqPause(a);
        settle();
        SsSeqReplay(a);
        settle();
        SsUtKeyOffV(voice);
        settle();
        int16_t l = 0;
        int16_t r = 0;
        SsSeqGetVol(a, &l, &r);
        EXPECT_LE(l, 127);
        SsSeqClose(a);
        SsSeqClose(b);
        SsVabClose(bank);
    }
    stop.store(true);
    audio.join();
    SsEnd();
    EXPECT_GT(mixed.load(), 0);
}
