// The SPU across threads (also run under ThreadSanitizer): the mixer on its own thread
// against the game's calls, the CD input changing under it, callbacks without the SPU
// mutex, and quitting from under the SPU mutex while a real device's thread runs.
#include "tests/console/spu/spu_test_kit.h"

#include "console/spu/spu_internal.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_for.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace spu_test;

namespace {

class SpuThreads : public SpuFixture {};

// Stands for XA audio: its own lock inside the source, never the SPU mutex.
std::mutex source_mutex;
std::atomic<int> source_calls {0};
int locked_source(int16_t* frames, int count, void*)
{
    std::lock_guard<std::mutex> lock(source_mutex);
    source_calls++;
    for (int i = 0; i < 2 * count; i++)
        frames[i] = (int16_t)(i * 37);
    return count;
}

std::atomic<int> callbacks_with_lock {0};
std::atomic<int> irq_calls {0};
std::atomic<int> transfer_calls {0};
void checking_irq(void)
{
    irq_calls++;
    if (spu_lock_depth() != 0)
        callbacks_with_lock++;
    SpuSetIRQ(SPU_RESET); // re-arm from inside, as a game's handler may
}
void checking_transfer(void)
{
    transfer_calls++;
    if (spu_lock_depth() != 0)
        callbacks_with_lock++;
}

std::atomic<int> ticks {0};
void count_tick(void) { ticks++; }

} // namespace

TEST_F(SpuThreads, MixerThreadAgainstTheGameThread)
{
    callbacks_with_lock = 0;
    irq_calls = 0;
    transfer_calls = 0;
    put(0x2000, flat_block(3, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT | SPU_BLOCK_LOOP_START, 1, 2));
    SpuSetIRQCallback(checking_irq);
    SpuSetTransferCallback(checking_transfer);
    SpuSetIRQAddr(SPU_CAPTURE_CD_LEFT + 64);
    SpuSetIRQ(SPU_ON);
    SpuSetReverbModeType(5);
    SpuSetReverbModeDepth(0x3000, 0x3000);
    SpuSetReverb(SPU_ON);
    SpuSetReverbVoice(SPU_BIT, 0xFFFFFF);

    std::atomic<bool> stop {false};
    std::thread audio([&] {
        std::vector<int16_t> out(2 * 512);
        while (!stop.load())
            vorl_snd_mix(out.data(), 512);
    });

    std::vector<uint8_t> bank(4096, 0x11);
    for (int round = 0; round < 300; round++) {
        for (int v = 0; v < SPU_VOICE_COUNT; v++)
            simple_voice(v, 0x2000, (uint16_t)(1024 + 64 * v + round));
        SpuSetKey(SPU_ON, 0xFFFFFF);
        SpuSetTransferStartAddr(0x8000);
        SpuWrite(bank.data(), (uint32_t)bank.size());
        SpuCommonAttr common {};
        SpuGetCommonAttr(&common);
        char status[24];
        SpuGetAllKeysStatus(status);
        if (round % 3 == 0)
            vorl_snd_set_cd_source(locked_source, nullptr);
        else
            vorl_snd_set_cd_source(nullptr, nullptr);
        const uint32_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        vorl_snd_push_cd_frames(frames, 8);
        vorl_snd_set_master_volume(round % 2 ? 0.5f : 1.0f);
        vorl_snd_set_tick_callback(count_tick, 480);
        // The sound library's way: registers directly, under the mutex.
        vorl_snd_lock();
        spu_voices[round % SPU_VOICE_COUNT].volume_left = 0x2000;
        vorl_snd_key_off(1u << (round % SPU_VOICE_COUNT));
        vorl_snd_unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();
    vorl_snd_set_cd_source(nullptr, nullptr);
    EXPECT_EQ(callbacks_with_lock.load(), 0);
    EXPECT_GT(irq_calls.load(), 0);
    EXPECT_GE(transfer_calls.load(), 300);
    EXPECT_GT(ticks.load(), 0);
}

TEST_F(SpuThreads, QuitFromUnderTheSpuMutexWhileTheDeviceRuns)
{
    // The dummy driver runs the mixer on SDL's audio thread in real time.
    ticks = 0;
    unsetenv("VORL_SPU_NOAUDIO");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SpuInit();
    ASSERT_NE(vorl_snd_device_open(), 0) << SDL_GetError();
    vorl_snd_set_tick_callback(count_tick, 44100);
    EXPECT_TRUE(vorl_test::wait_for([&] { return ticks.load() > 0; }, std::chrono::seconds(10)));

    // Hold the mutex until the audio thread waits on it, then quit as the sound library
    // does, from inside its own hold.
    vorl_snd_lock();
    vorl_snd_lock();
    EXPECT_TRUE(vorl_test::wait_for([] { return vorl_test::thread_waits_on_futex("SDLAudioP*"); }))
        << "the audio thread never came to wait for the mutex";
    SpuQuit();
    EXPECT_EQ(spu_lock_depth(), 2);
    vorl_snd_unlock();
    vorl_snd_unlock();
    EXPECT_EQ(vorl_snd_device_open(), 0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
