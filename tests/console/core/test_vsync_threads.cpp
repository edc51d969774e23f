// The real "zazE_intr" thread on the wall clock: wide margins only.
#include "console/sys/cd_callback_lock.h"
#include "console/core/vsync.h"
#include "tests/console/core/fake_neighbours.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class VSyncThreadTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1); }

    void TearDown() override
    {
        ZazE_Sys_FinaliseCore();
        ResetCallback();
        ZazE_Sys_SetSpeedFactor(1.0f);
    }

    static uint32_t ticks_during(std::chrono::milliseconds span)
    {
        uint32_t start = ZazE_Sys_GetVBlankCount();
        std::this_thread::sleep_for(span);
        return ZazE_Sys_GetVBlankCount() - start;
    }

    // Ticks per second measured over about half a second.
    static double measured_rate()
    {
        auto begin = std::chrono::steady_clock::now();
        uint32_t start = ZazE_Sys_GetVBlankCount();
        std::this_thread::sleep_for(500ms);
        uint32_t ticks = ZazE_Sys_GetVBlankCount() - start;
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        return ticks / elapsed.count();
    }
};

TEST_F(VSyncThreadTest, RateOnTheWallClock)
{
    double normal = measured_rate();
    EXPECT_GT(normal, 45.0);
    EXPECT_LT(normal, 75.0);
    ZazE_Sys_SetSpeedFactor(2.0f);
    std::this_thread::sleep_for(50ms);
    double fast = measured_rate();
    EXPECT_GT(fast, 95.0);
    EXPECT_LT(fast, 145.0);
}

std::atomic<int> callback_runs {0};
void counting_callback(void) { callback_runs.fetch_add(1); }

std::atomic<int> stalls_left {0};
void stalling_callback(void)
{
    callback_runs.fetch_add(1);
    if (stalls_left.exchange(0) > 0)
        std::this_thread::sleep_for(1s);
}

TEST_F(VSyncThreadTest, NoBurstAfterAStalledCallback)
{
    VSyncCallback(stalling_callback);
    stalls_left = 1;
    // Wait for the stall to begin and end.
    while (stalls_left.load() != 0)
        std::this_thread::sleep_for(1ms);
    uint32_t start = ZazE_Sys_GetVBlankCount();
    while (ZazE_Sys_GetVBlankCount() == start)
        std::this_thread::sleep_for(1ms);
    uint32_t after = ticks_during(100ms);
    EXPECT_LE(after, 12u); // about 6; a catch-up would bring 60
}

// Holding either mutex on another thread holds the callback and the tick back; the
// tick follows once both are free.
void expect_held_back_by(void (*lock)(void), void (*unlock)(void))
{
    VSyncCallback(counting_callback);
    std::this_thread::sleep_for(50ms);
    lock();
    std::this_thread::sleep_for(50ms); // a tick in flight when locking may still finish
    int runs = callback_runs.load();
    uint32_t count = ZazE_Sys_GetVBlankCount();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(callback_runs.load(), runs);
    EXPECT_EQ(ZazE_Sys_GetVBlankCount(), count);
    unlock();
    std::this_thread::sleep_for(150ms);
    EXPECT_GT(callback_runs.load(), runs);
    EXPECT_GT(ZazE_Sys_GetVBlankCount(), count);
}

TEST_F(VSyncThreadTest, CallbackRunsUnderTheCdCallbackMutex)
{
    expect_held_back_by(vorl_cd_lock_callbacks, vorl_cd_unlock_callbacks);
}

TEST_F(VSyncThreadTest, CallbackRunsUnderTheInterruptMutex)
{
    expect_held_back_by(ZazE_Sys_LockInterrupts, ZazE_Sys_UnlockInterrupts);
}

void reentering_callback(void)
{
    // Game code may enter the critical section from inside the callback.
    vorl_cd_lock_callbacks();
    callback_runs.fetch_add(1);
    vorl_cd_unlock_callbacks();
}

TEST_F(VSyncThreadTest, CallbackMayTakeTheCdMutexAgain)
{
    int before = callback_runs.load();
    VSyncCallback(reentering_callback);
    // A tick is due every 17 ms; a loaded machine may keep the sleeping thread waiting
    // for a processor far longer.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (callback_runs.load() <= before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(callback_runs.load(), before);
}

TEST(CdCallbackMutexTest, FirstUseFromManyThreadsMakesOneMutex)
{
    // Every thread's first use races the others; one mutex must guard them all.
    int shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 1000; ++i) {
                vorl_cd_lock_callbacks();
                vorl_cd_lock_callbacks();
                ++shared;
                vorl_cd_unlock_callbacks();
                vorl_cd_unlock_callbacks();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 8000);
}

bool thread_named(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// The thread names itself once it runs.
bool thread_named_soon(const std::string& name)
{
    for (int i = 0; i < 200 && !thread_named(name); ++i)
        std::this_thread::sleep_for(5ms);
    return thread_named(name);
}

TEST(VSyncThreadStartTest, StopsAndStartsAgain)
{
    ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
    EXPECT_TRUE(thread_named_soon("zazE_intr"));
    ZazE_Sys_FinaliseCore();
    EXPECT_FALSE(thread_named("zazE_intr"));
    uint32_t stopped = ZazE_Sys_GetVBlankCount();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ZazE_Sys_GetVBlankCount(), stopped);
    ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(ZazE_Sys_GetVBlankCount(), stopped);
    ZazE_Sys_FinaliseCore();
}

} // namespace
