// The timing loop and VSync on a fake clock, driven step by step on the test's thread.
#include "console/core/vsync.h"
#include "tests/base/fresh_process.h"
#include "tests/console/core/fake_clock.h"
#include "tests/console/core/fake_neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t F = FakeClock::kFrequency;
constexpr uint64_t kNtscPeriod = 16683333; // trunc(F / (60000 / 1001))

uint32_t counter() { return static_cast<uint32_t>(VSync(-1)); }

size_t yields(const std::vector<uint32_t>& sleeps)
{
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), 0u));
}

class VSyncTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake_neighbours() = FakeNeighbours {};
        clock_ = &FakeClock::install();
    }

    void TearDown() override
    {
        ZazE_Sys_SetFastForward(0);
        ZazE_Sys_SetSpeedFactor(1.0f);
        SetVideoMode(-1);
        ResetCallback();
        FakeClock::uninstall();
    }

    // One pass; true when it ticked.
    static bool pass()
    {
        uint32_t before = counter();
        ZazE_Sys_IntrPass();
        return counter() != before;
    }

    // Runs the loop as the thread would until the clock reaches end; the last 2 ms
    // before a tick are spun in steps of 0.1 ms. Returns the ticks.
    int run_until(uint64_t end)
    {
        int ticks = 0;
        while (clock_->now < end) {
            size_t sleeps = clock_->sleeps.size();
            if (pass())
                ++ticks;
            else if (clock_->sleeps.size() == sleeps)
                clock_->now += FakeClock::ms(0.1);
        }
        return ticks;
    }

    // Moves the clock on until the next tick has fired.
    void tick()
    {
        for (;;) {
            clock_->now += FakeClock::ms(1);
            if (pass())
                return;
        }
    }

    // Passes at the same clock value until one does not tick.
    int burst()
    {
        int ticks = 0;
        while (pass())
            ++ticks;
        return ticks;
    }

    // The next due time, found by probing: the first time from which a pass ticks.
    uint64_t next_due_after_probe(uint64_t expected)
    {
        clock_->now = expected - 1;
        EXPECT_FALSE(pass()) << "ticked before " << expected;
        clock_->now = expected;
        EXPECT_TRUE(pass()) << "no tick at " << expected;
        return ZazE_Sys_GetLastTickTime();
    }

    void tick_on_every_yield()
    {
        clock_->on_yield = [this] { tick(); };
    }

    FakeClock* clock_ = nullptr;
};

// The first VSync of a process: a fresh one, whatever ran before in this one.
TEST_F(VSyncTest, FirstVSyncCountsFromThePresentCount)
{
    in_fresh_process([this] {
        pass();
        tick();
        tick();
        uint32_t start = counter();
        tick_on_every_yield();
        VSync(2);
        EXPECT_EQ(counter(), start + 2);
        EXPECT_EQ(fake_neighbours().fractions, std::vector<float>({0.5f}));
    });
}

TEST_F(VSyncTest, VideoModeStartsUnsetAndSelectsTheFieldRate)
{
    EXPECT_EQ(GetVideoMode(), -1);
    EXPECT_DOUBLE_EQ(ZazE_Sys_GetFieldRate(), 60000.0 / 1001.0);
    EXPECT_EQ(SetVideoMode(1), -1);
    EXPECT_EQ(GetVideoMode(), 1);
    EXPECT_DOUBLE_EQ(ZazE_Sys_GetFieldRate(), 50.0);
    EXPECT_EQ(SetVideoMode(0), 1);
    EXPECT_DOUBLE_EQ(ZazE_Sys_GetFieldRate(), 60000.0 / 1001.0);
}

struct RateCase {
    long mode;
    float speed;
    int ticks_in_a_second;
    uint64_t period;
};

class VSyncRateTest : public VSyncTest, public testing::WithParamInterface<RateCase> {};

TEST_P(VSyncRateTest, TicksAtTheFieldRateTimesTheSpeed)
{
    const RateCase& c = GetParam();
    SetVideoMode(c.mode);
    ZazE_Sys_SetSpeedFactor(c.speed);
    EXPECT_EQ(run_until(F), c.ticks_in_a_second);
    // Every tick was due a whole period after the one before, from time 0.
    EXPECT_EQ(ZazE_Sys_GetLastTickTime(), static_cast<uint64_t>(c.ticks_in_a_second - 1) * c.period);
}

INSTANTIATE_TEST_SUITE_P(Modes, VSyncRateTest,
                         testing::Values(RateCase {-1, 1.0f, 60, kNtscPeriod}, RateCase {-1, 2.0f, 120, 8341666},
                                         RateCase {-1, 0.05f, 60, kNtscPeriod}, // too slow: counts as 1
                                         RateCase {-1, 0.1f, 60, kNtscPeriod}, RateCase {-1, NAN, 60, kNtscPeriod},
                                         RateCase {0, 1.0f, 60, kNtscPeriod}, RateCase {1, 1.0f, 50, 20000000},
                                         RateCase {1, 2.0f, 100, 10000000}, RateCase {-1, 8.0f, 480, 2085416}));

TEST_F(VSyncTest, SleepsWholeMillisecondsMinusOneOnlyWithMoreThanTwoLeft)
{
    ASSERT_TRUE(pass()); // due at once
    ASSERT_FALSE(pass());
    EXPECT_EQ(clock_->sleeps, std::vector<uint32_t>({15})); // 16.68 ms left
    clock_->sleeps.clear();

    clock_->now = kNtscPeriod - FakeClock::ms(2);
    EXPECT_FALSE(pass());
    EXPECT_TRUE(clock_->sleeps.empty()); // exactly 2 ms left: spin
    clock_->now = kNtscPeriod - FakeClock::ms(2) - 1;
    EXPECT_FALSE(pass());
    EXPECT_EQ(clock_->sleeps, std::vector<uint32_t>({1}));
}

// Each tick's callback takes a while: the loop sleeps from wherever the clock stands after
// it, and must still sleep to the due time, not a period from the callback's end.
std::vector<uint64_t> callback_times;
uint64_t callback_work = 0;

void working_callback(void)
{
    callback_times.push_back(FakeClock::get().now);
    FakeClock::get().now += callback_work;
}

// The real clock sleeps to the deadline: one sleep a tick, no spinning, ticks on time.
TEST_F(VSyncTest, SleepsToTheDueTimeOnAClockThatCan)
{
    for (const uint64_t work : {uint64_t {0}, kNtscPeriod / 4, kNtscPeriod - 1}) {
        SCOPED_TRACE(work);
        clock_ = &FakeClock::install_with_deadlines();
        callback_times.clear();
        callback_work = work;
        VSyncCallback(working_callback);
        ASSERT_TRUE(pass());
        for (uint64_t n = 1; n <= 60; ++n) {
            ASSERT_FALSE(pass());
            ASSERT_EQ(clock_->sleeps_until.back(), n * kNtscPeriod);
            ASSERT_TRUE(pass()) << "tick " << n;
            EXPECT_EQ(ZazE_Sys_GetLastTickTime(), n * kNtscPeriod);
            EXPECT_EQ(callback_times.back(), n * kNtscPeriod);
        }
        EXPECT_EQ(clock_->sleeps_until.size(), 60u);
        EXPECT_EQ(callback_times.size(), 61u);
        EXPECT_TRUE(clock_->sleeps.empty());
        ResetCallback();
    }
}

struct LateCase {
    const char* name;
    uint64_t jump_to; // clock value after the first tick at 0
    int burst; // ticks fired at once
    uint64_t next_due; // the tick after the burst
};

class VSyncLateTest : public VSyncTest, public testing::WithParamInterface<LateCase> {};

TEST_P(VSyncLateTest, CatchesUpOrResynchronises)
{
    const LateCase& c = GetParam();
    ASSERT_TRUE(pass());
    clock_->now = c.jump_to;
    EXPECT_EQ(burst(), c.burst);
    EXPECT_EQ(next_due_after_probe(c.next_due), c.next_due);
}

constexpr uint64_t P = kNtscPeriod;
INSTANTIATE_TEST_SUITE_P(Cases, VSyncLateTest,
                         testing::Values(
                             // Ten periods late: the missed ticks fire back to back, on the old schedule.
                             LateCase {"TenLate", 10 * P + 5, 10, 11 * P},
                             // The tick due at P is exactly 31 periods behind: still catches up.
                             LateCase {"ThirtyOneLate", 32 * P, 32, 33 * P},
                             // One count more: one tick, then the schedule starts from now.
                             LateCase {"ResyncBoundary", 32 * P + 1, 1, 32 * P + 1 + P},
                             // A second's suspension: one tick at once, the next a period later.
                             LateCase {"Suspended", F, 1, F + P}),
                         [](const testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

uint32_t count_in_callback = 0;
bool stall_once = false;
uint64_t stall_end = 0;

void stalling_callback(void)
{
    count_in_callback = counter();
    if (stall_once) {
        stall_once = false;
        FakeClock::get().now += F; // one second inside the callback
        stall_end = FakeClock::get().now;
    }
}

TEST_F(VSyncTest, StallInCallbackCausesNoBurst)
{
    VSyncCallback(stalling_callback);
    ASSERT_TRUE(pass());
    tick();
    stall_once = true;
    tick();
    uint64_t after_stall = stall_end;
    EXPECT_EQ(burst(), 0);
    // The next tick comes a period after the callback returned, then one a period.
    EXPECT_EQ(next_due_after_probe(after_stall + P), after_stall + P);
    EXPECT_EQ(run_until(after_stall + FakeClock::ms(100)), 4); // at 2P .. 5P
}

TEST_F(VSyncTest, CallbackSeesTheCountBeforeItsTickAndResetClearsIt)
{
    uint32_t before = counter();
    EXPECT_EQ(VSyncCallback(stalling_callback), nullptr);
    ASSERT_TRUE(pass());
    EXPECT_EQ(count_in_callback, before);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(ResetCallback(), 0);
    count_in_callback = 12345;
    tick();
    EXPECT_EQ(count_in_callback, 12345u);
}

TEST_F(VSyncTest, ZeroWaitsForTheNextBlankEvenWhenCalledLate)
{
    pass();
    tick_on_every_yield();
    VSync(0);
    uint32_t start = counter();
    clock_->sleeps.clear();
    VSync(0);
    EXPECT_EQ(counter(), start + 1);
    EXPECT_EQ(yields(clock_->sleeps), 1u);

    // The blank VSync(0) would wait for has already been counted: one more.
    tick();
    clock_->sleeps.clear();
    VSync(0);
    EXPECT_EQ(counter(), start + 3);
    EXPECT_EQ(yields(clock_->sleeps), 1u);
    EXPECT_TRUE(fake_neighbours().fractions.empty());
}

TEST_F(VSyncTest, LongWaitPresentsEachBlankAsAFraction)
{
    pass();
    tick_on_every_yield();
    VSync(0);
    uint32_t start = counter();
    VSync(4);
    EXPECT_EQ(counter(), start + 4);
    EXPECT_EQ(fake_neighbours().fractions, std::vector<float>({0.25f, 0.5f, 0.75f}));
}

TEST_F(VSyncTest, BlankAlreadyPassedIsPresentedAtOnce)
{
    pass();
    tick_on_every_yield();
    VSync(0);
    uint32_t start = counter();
    tick();
    size_t presented_before_first_yield = 99;
    clock_->on_yield = [&] {
        if (presented_before_first_yield == 99)
            presented_before_first_yield = fake_neighbours().fractions.size();
        tick();
    };
    VSync(2);
    EXPECT_EQ(presented_before_first_yield, 1u);
    EXPECT_EQ(fake_neighbours().fractions, std::vector<float>({0.5f}));
    EXPECT_EQ(counter(), start + 2);
}

TEST_F(VSyncTest, ModeOneReturnsAtOnceAndKeepsTheLastCount)
{
    pass();
    tick_on_every_yield();
    VSync(0);
    uint32_t start = counter();
    tick();
    tick();
    clock_->sleeps.clear();
    VSync(1);
    EXPECT_TRUE(clock_->sleeps.empty());
    // Counted from the VSync(0), not from the VSync(1).
    VSync(3);
    EXPECT_EQ(counter(), start + 3);
    EXPECT_EQ(fake_neighbours().fractions, std::vector<float>({2.0f / 3.0f}));
}

TEST_F(VSyncTest, FastForwardEndsWaitsAndEveryReadAdvances)
{
    pass();
    tick_on_every_yield();
    VSync(0);
    ZazE_Sys_SetFastForward(1);
    uint32_t start = static_cast<uint32_t>(VSync(-1));
    EXPECT_EQ(static_cast<uint32_t>(VSync(-1)), start + 1);
    EXPECT_EQ(ZazE_Sys_GetVBlankCount(), start + 2);
    clock_->sleeps.clear();
    VSync(0);
    VSync(5);
    EXPECT_EQ(ZazE_Sys_WaitVBlanks(3), 1u);
    EXPECT_TRUE(clock_->sleeps.empty());
    EXPECT_TRUE(fake_neighbours().fractions.empty());

    ZazE_Sys_SetFastForward(0);
    uint32_t held = ZazE_Sys_GetVBlankCount();
    EXPECT_EQ(ZazE_Sys_GetVBlankCount(), held);
}

TEST_F(VSyncTest, WaitBlanksCountsFromThePreviousWait)
{
    pass();
    tick_on_every_yield();
    uint32_t start = counter();
    EXPECT_EQ(ZazE_Sys_WaitVBlanks(2), start + 2);
    tick();
    EXPECT_EQ(ZazE_Sys_WaitVBlanks(2), start + 4);
}

struct ScanlineCase {
    long mode;
    uint64_t since_tick;
    int lines;
};

class VSyncScanlineTest : public VSyncTest, public testing::WithParamInterface<ScanlineCase> {};

TEST_P(VSyncScanlineTest, ReturnsScanlinesSinceTheLastTick)
{
    const ScanlineCase& c = GetParam();
    SetVideoMode(c.mode);
    pass();
    tick();
    clock_->now = ZazE_Sys_GetLastTickTime() + c.since_tick;
    EXPECT_EQ(VSync(1), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Modes, VSyncScanlineTest,
                         testing::Values(ScanlineCase {-1, 0, 0},
                                         ScanlineCase {-1, F / 120, 131}, // 1/120 s x 59.94 x 262.5
                                         ScanlineCase {1, F / 100, 156}, // 1/100 s x 50 x 312.5
                                         ScanlineCase {-1, 10 * F, 157342 & 0xFFFF})); // kept to 16 bits

} // namespace

