// The dub player's threads together, for ThreadSanitizer: the main thread switches dubs
// and voice packs the way the frame hook and the settings menu do, a CD thread queues XA
// sectors, and the mixer renders its CD input through the XA source, which calls the dub
// on the audio thread. The stand-in decoder plays the sound files and fails on two, so
// that the audio thread finds decoders failing while the main thread ends their dubs. And
// the main thread switching away from a dub whose decoder the audio thread waits for.
#include "port/packs/dubs.h"
#include "port/packs/pack_media.h"

#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"

#include "tests/port/packs/dub_test_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dub_test;

namespace {

TEST(DubThreads, SwitchingDubsWhileTheMixerPlaysThem)
{
    setenv("VORL_SPU_NOAUDIO", "1", 1); // the test's own thread is the mixer
    TempDir pack;
    ASSERT_NO_FATAL_FAILURE(make_tone(pack / "TONE.ogg", 44100, 2, 1.0));
    ASSERT_NO_FATAL_FAILURE(make_tone(pack / "LOW.ogg", 22050, 1, 1.0));
    ASSERT_NO_FATAL_FAILURE(make_tone(pack / "HIGH.ogg", 48000, 2, 0.3));
    write_file(pack / "CUT.ogg", read_file(pack / "TONE.ogg").substr(0, 3000));
    ASSERT_NO_FATAL_FAILURE(make_tone(pack / "CRASH.ogg", 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=crash"));
    ASSERT_NO_FATAL_FAILURE(make_tone(pack / "GARBAGE.ogg", 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=garbage"));
    dub_decoder_use(VORL_DUB_DECODER_STUB);

    SpuInit();
    SpuCommonAttr a {};
    a.mask = SPU_COMMON_CDVOLL | SPU_COMMON_CDVOLR | SPU_COMMON_CDMIX | SPU_COMMON_MVOLL | SPU_COMMON_MVOLR;
    a.cd.volume = {0x7FFF, 0x7FFF};
    a.cd.mix = SPU_ON;
    a.mvol = {0x3FFF, 0x3FFF};
    SpuSetCommonAttr(&a);
    vorl_xa_reset();
    vorl_xa_set_start_delay(0);

    std::atomic<bool> stop {false};
    std::atomic<long> mixed {0};
    std::thread cd([&] {
        for (uint8_t seed = 0; !stop.load(); seed++) {
            const std::vector<uint8_t> s = xa_sector(28, seed);
            if (vorl_xa_queue_sector(s.data()) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread mixer([&] {
        std::vector<int16_t> out(2 * 512);
        while (!stop.load()) {
            vorl_snd_mix(out.data(), 512);
            mixed.fetch_add(512);
        }
    });

    const char* keys[] = {"TONE", "LOW", nullptr, "HIGH", "CUT", "MISSING", "CRASH", "GARBAGE", "TONE"};
    constexpr int kKeys = sizeof keys / sizeof keys[0];
    for (int i = 0; i < 180; i++) {
        if (i % 45 == 0)
            dubs_load(i % 90 == 0 ? pack.str().c_str() : nullptr);
        if (i % 45 == 22)
            dubs_load(pack.str().c_str());
        // A key held for a few frames, as media go on, so that a failure is found.
        for (int frame = 0; frame < 3; frame++) {
            dub_update(keys[(i / 2) % kKeys], (i * 137) % 900);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    dub_update("TONE", 0);
    const long before = mixed.load();
    while (mixed.load() < before + 8192)
        std::this_thread::yield();
    dubs_load(nullptr);
    dub_decoder_use(built_decoder());
    stop = true;
    cd.join();
    mixer.join();
    EXPECT_GT(vorl_xa_frames_played(), 0);
    vorl_xa_shutdown();
    SpuQuit();
}

// A decoder that stops answering while the audio thread waits for it holds no lock the
// main thread takes: the frame hook switches away at once (the deadline here is ten
// minutes, and the stand-in spins until its processor-time limit of ten seconds ends it),
// the waiting read is given up, and the next dub plays.
TEST(DubThreads, SwitchingAwayNeverWaitsForTheAudioThreadsRead)
{
    const UseStub stub(600 * 1000);
    DubLog log;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tone(dir / "hang.ogg", 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=hang"));
    ASSERT_NO_FATAL_FAILURE(make_tone(dir / "sound.ogg", 44100, 2, 1.0));
    dubs_load(dir.str().c_str());
    dub_update("hang", 0);
    log.take();
    std::atomic<long> taken {0};
    std::thread audio([&] {
        int16_t buf[2 * 1024];
        for (int n = 1024; n == 1024; taken += n)
            n = dub_audio_callback(buf, 1024, nullptr);
    });
    // The audio thread takes the stand-in's blocks, then waits inside a read.
    while (taken.load() < 8 * 1024)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        const HangGuard guard("switching away from a decoder the audio thread waits for", 5);
        dub_update(nullptr, 0);
        audio.join();
    }
    EXPECT_EQ(taken.load(), 8 * 1024);
    EXPECT_EQ(log.take(), std::vector<std::string> {"dub: hang ended after 0.2 s of dub audio"});
    dub_update("sound", 0);
    EXPECT_EQ(log.take(), std::vector<std::string> {"dub: playing sound.ogg from 0 ms"});
    int16_t buf[2 * 1024];
    EXPECT_EQ(dub_audio_callback(buf, 1024, nullptr), 1024);
    dubs_load(nullptr);
}

} // namespace
