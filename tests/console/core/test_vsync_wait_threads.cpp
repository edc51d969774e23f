// The waits of VSync and ZazE_Sys_WaitVBlanks against the real "zazE_intr" thread, on a
// clock that moves only when the test moves it: the thread ticks only when a waiter has
// gone to sleep, so every count is exact and nothing depends on the machine's speed.
#include "console/core/vsync.h"
#include "tests/console/core/fake_neighbours.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kFrequency = 1000000000;
// Past one period and short of two in either video mode: one tick a step.
constexpr uint64_t kStep = 20000000;
// Only a broken program waits this long; the test then fails instead of hanging.
constexpr auto kGiveUp = 10s;

std::atomic<uint64_t> g_now {0};
std::atomic<int> g_yields {0};
std::function<void()> g_on_yield; // main thread only
std::mutex g_mutex;
std::condition_variable g_moved;

uint64_t controlled_now(void) { return g_now.load(); }
uint64_t controlled_frequency(void) { return kFrequency; }

// The waiters' yields; the thread itself sleeps to its deadlines.
void controlled_sleep(uint32_t)
{
    g_yields.fetch_add(1);
    if (g_on_yield)
        g_on_yield();
}

// Returns now and then even when the clock stands still, so that the thread sees a stop.
void controlled_sleep_until(uint64_t due)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_moved.wait_for(lock, 5ms, [due] { return g_now.load() >= due; });
}

const ZazE_SysClock kControlledClock = {controlled_now, controlled_frequency, controlled_sleep,
                                        controlled_sleep_until};

void move_clock_to(uint64_t time)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_now.store(time);
    }
    g_moved.notify_all();
}

bool soon(const std::function<bool()>& done) { return vorl_test::wait_for(done, kGiveUp); }

uint32_t counter() { return static_cast<uint32_t>(VSync(-1)); }

// Moves the clock on to the next blank and awaits the thread's tick.
bool next_blank()
{
    const uint32_t before = ZazE_Sys_GetVBlankCount();
    move_clock_to(ZazE_Sys_GetLastTickTime() + kStep);
    return soon([before] { return ZazE_Sys_GetVBlankCount() != before; });
}

// Plays the video signal: each time the waiter goes to sleep on the counter, the clock
// moves on to the next blank and the thread's tick is awaited, `blanks` times.
class Signal {
public:
    explicit Signal(int blanks)
        : thread_([this, blanks, seen = ZazE_Sys_GetBlankSleeps()] { run(blanks, seen); })
    {
    }
    // True when every blank was given.
    bool join()
    {
        thread_.join();
        return ok_;
    }

private:
    void run(int blanks, uint64_t seen)
    {
        for (int i = 0; i < blanks && ok_; ++i) {
            ok_ = soon([&] { return ZazE_Sys_GetBlankSleeps() > seen; });
            seen = ZazE_Sys_GetBlankSleeps();
            ok_ = ok_ && next_blank();
        }
        // A waiter that never slept would wait for ever: fast-forward ends its wait.
        if (!ok_)
            ZazE_Sys_SetFastForward(1);
    }

    bool ok_ = true;
    std::thread thread_;
};

class VSyncWaitTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake_neighbours() = FakeNeighbours {};
        g_now.store(0);
        g_yields.store(0);
        g_on_yield = nullptr;
        ZazE_Sys_SetClock(&kControlledClock);
        const uint32_t before = ZazE_Sys_GetVBlankCount();
        ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
        // The first tick is due at once; the next one only when the test moves the clock.
        ASSERT_TRUE(soon([&] { return ZazE_Sys_GetVBlankCount() == before + 1; }));
        sleeps_ = ZazE_Sys_GetBlankSleeps();
        timed_out_ = ZazE_Sys_GetBlankSleepsTimedOut();
    }

    void TearDown() override
    {
        ZazE_Sys_FinaliseCore();
        ZazE_Sys_SetClock(nullptr);
        ZazE_Sys_SetFastForward(0);
        g_on_yield = nullptr;
    }

    uint64_t sleeps() const { return ZazE_Sys_GetBlankSleeps() - sleeps_; }
    uint64_t timed_out() const { return ZazE_Sys_GetBlankSleepsTimedOut() - timed_out_; }

    uint64_t sleeps_ = 0;
    uint64_t timed_out_ = 0;
};

// One sleep per blank waited for, each ended by its tick: no spinning, no yields, and
// the count on return is the one the wait was for.
TEST_F(VSyncWaitTest, EachWaitSleepsOncePerBlankAndReturnsOnItsTick)
{
    struct Case {
        const char* what;
        bool blank_passed_before; // the blank it would wait for was counted before the call
        std::function<uint32_t()> wait; // the count the wait returns, or the counter after it
        uint32_t blanks;
    };
    const Case cases[] = {
        {"VSync(0)", false, [] { VSync(0); return counter(); }, 1},
        {"VSync(0) called late", true, [] { VSync(0); return counter(); }, 1},
        {"VSync(3)", false, [] { VSync(3); return counter(); }, 3},
        // Counted from its previous call, here the one of none.
        {"ZazE_Sys_WaitVBlanks(2)", false, [] { ZazE_Sys_WaitVBlanks(0); return ZazE_Sys_WaitVBlanks(2); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.blank_passed_before) {
            ASSERT_TRUE(next_blank());
        }
        const uint32_t start = counter();
        const uint64_t sleeps_before = sleeps();
        Signal signal(static_cast<int>(c.blanks));
        const uint32_t reached = c.wait();
        ASSERT_TRUE(signal.join());
        EXPECT_EQ(reached, start + c.blanks);
        EXPECT_EQ(counter(), start + c.blanks);
        EXPECT_EQ(sleeps() - sleeps_before, c.blanks);
        EXPECT_EQ(g_yields.load(), 0);
        EXPECT_EQ(timed_out(), 0u);
    }
    // VSync(3) presented the two blanks between.
    EXPECT_EQ(fake_neighbours().fractions, std::vector<float>({1.0f / 3.0f, 2.0f / 3.0f}));
}

// Fast-forward pressed on another thread ends a wait under way at once.
TEST_F(VSyncWaitTest, FastForwardWakesAWaitUnderWay)
{
    const uint32_t start = counter();
    std::thread presser([before = ZazE_Sys_GetBlankSleeps()] {
        // Pressed in any case, so that a waiter that never slept is not left waiting.
        soon([before] { return ZazE_Sys_GetBlankSleeps() > before; });
        ZazE_Sys_SetFastForward(1);
    });
    VSync(0);
    presser.join();
    ZazE_Sys_SetFastForward(0);
    EXPECT_EQ(counter(), start);
    EXPECT_EQ(timed_out(), 0u);
    EXPECT_EQ(g_yields.load(), 0);
}

// The thread stopped while the game waits: the wait wakes and goes back to yielding, so
// that blanks driven pass by pass end it.
TEST_F(VSyncWaitTest, StoppingTheThreadSendsAWaitBackToYielding)
{
    const uint32_t start = counter();
    const uint64_t before = ZazE_Sys_GetBlankSleeps();
    std::atomic<bool> stopped {false};
    std::thread stopper([before, &stopped] {
        if (soon([before] { return ZazE_Sys_GetBlankSleeps() > before; }))
            ZazE_Sys_FinaliseCore();
        stopped.store(true);
    });
    // Passes driven here only once the thread has been joined.
    g_on_yield = [&stopped] {
        if (!stopped.load())
            return;
        g_now.store(ZazE_Sys_GetLastTickTime() + kStep);
        ZazE_Sys_IntrPass();
    };
    VSync(0);
    stopper.join();
    EXPECT_EQ(counter(), start + 1);
    EXPECT_EQ(sleeps(), 1u);
    EXPECT_EQ(timed_out(), 0u);
    EXPECT_GE(g_yields.load(), 1);
}

} // namespace
