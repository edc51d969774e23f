// The real "zazE_intr" thread and the real clock: what the thread waits on, never how long.
#include "console/sys/cd_callback_lock.h"
#include "console/core/vsync.h"
#include "tests/console/core/fake_neighbours.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

class VSyncThreadTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1); }

    void TearDown() override
    {
        ZazE_Sys_FinaliseCore();
        ResetCallback();
        ZazE_Sys_SetSpeedFactor(1.0f);
    }
};

// The timing loop on the real clock, run on this thread: between ticks it sleeps to the
// due time. A loop that spun instead would take a tick's whole period of processor time
// each tick and pass thousands of times; a sleeping one takes microseconds in two passes
// (three when a sleep ends a hair early).
TEST(VSyncRealClockTest, SleepsBetweenTicks)
{
    ZazE_Sys_SetClock(nullptr);
    ZazE_Sys_IntrBegin();
    constexpr uint32_t kTicks = 30;
    const uint32_t start = ZazE_Sys_GetVBlankCount();
    timespec cpu_start, cpu_end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    uint32_t passes = 0;
    while (ZazE_Sys_GetVBlankCount() - start < kTicks) {
        ZazE_Sys_IntrPass();
        ++passes;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    const double cpu = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
        static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9;
    const double ticks_time = kTicks / ZazE_Sys_GetFieldRate();
    EXPECT_LE(passes, 3 * kTicks + 1);
    EXPECT_LT(cpu, ticks_time / 10) << "processor seconds over " << ticks_time << " s of ticks";
}

std::atomic<int> callback_runs {0};
void counting_callback(void) { callback_runs.fetch_add(1); }

// Holding either mutex on another thread holds the callback and the tick back; the
// tick follows once both are free. The thread's own sleeps between ticks are timed ones:
// asleep on a futex, it waits for the mutex held here.
void expect_held_back_by(void (*lock)(void), void (*unlock)(void))
{
    VSyncCallback(counting_callback);
    const int first = callback_runs.load();
    ASSERT_TRUE(vorl_test::wait_for([&] { return callback_runs.load() > first; })) << "no tick at all";
    lock();
    const bool waits = vorl_test::wait_for([] { return vorl_test::thread_waits_on_futex("zazE_intr"); });
    const int runs = callback_runs.load();
    const uint32_t count = ZazE_Sys_GetVBlankCount();
    const bool still_waits = vorl_test::thread_waits_on_futex("zazE_intr");
    const int runs_after = callback_runs.load();
    const uint32_t count_after = ZazE_Sys_GetVBlankCount();
    unlock();
    EXPECT_TRUE(waits) << "the tick never waited for the mutex";
    EXPECT_TRUE(still_waits);
    EXPECT_EQ(runs_after, runs);
    EXPECT_EQ(count_after, count);
    EXPECT_TRUE(vorl_test::wait_for([&] { return callback_runs.load() > runs && ZazE_Sys_GetVBlankCount() > count; }))
        << "the tick did not follow once the mutex was free";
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
    EXPECT_TRUE(vorl_test::wait_for([&] { return callback_runs.load() > before; }));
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
    return vorl_test::wait_for([&] { return thread_named(name); });
}

TEST(VSyncThreadStartTest, StopsAndStartsAgain)
{
    ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
    EXPECT_TRUE(thread_named_soon("zazE_intr"));
    ZazE_Sys_FinaliseCore();
    EXPECT_FALSE(thread_named("zazE_intr"));
    // Joined: no tick can come any more.
    const uint32_t stopped = ZazE_Sys_GetVBlankCount();
    ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
    EXPECT_TRUE(vorl_test::wait_for([&] { return ZazE_Sys_GetVBlankCount() > stopped; }));
    ZazE_Sys_FinaliseCore();
}

} // namespace
