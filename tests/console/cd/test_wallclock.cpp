// The real thread on the wall clock: double speed is 150 sectors a second, and a busy
// machine can only slow the thread down, never speed it up. How close to 150 it comes is
// the benchmark cd_bench_pace's to say (bench/cd), since a loaded machine may make it
// arbitrarily slow; the pacing itself is held to the drive's clock in test_pacing.cpp.
// Between sectors the thread sleeps, which its processor time shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/console/cd/wall_clock_reads.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_for.h"

namespace {

using namespace cd_wall_clock;

TEST(CdWallClock, DoubleSpeedIsNeverFasterThan150SectorsASecond)
{
    ASSERT_TRUE(start_double_speed());
    // Never faster than the console's pace, however the seconds fall.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_LT(measured_rate(1000 + 400 * attempt), 170.0);
    // And the thread does deliver on the wall clock, however late a loaded machine lets it.
    sectors.store(0);
    read_from(3000);
    vorl_test::wait_for([&] { return sectors.load() >= 3; }, std::chrono::seconds(60));
    CdControlB(CdlPause, nullptr, nullptr);
    EXPECT_GE(sectors.load(), 3);
}

// Between sectors the thread sleeps: over 60 real sectors (0.4 s of the console's pace) it
// is on a processor for a small part of that time. A thread that spun to the next sector
// would be on one all the while it is let.
TEST(CdWallClock, TheThreadSleepsBetweenSectors)
{
    ASSERT_TRUE(start_double_speed());
    sectors.store(0);
    const long long before = vorl_test::thread_cpu_ns("VorlCD");
    ASSERT_GE(before, 0) << "no drive thread";
    read_from(5000);
    EXPECT_TRUE(vorl_test::wait_for([] { return sectors.load() >= 60; }));
    const long long used = vorl_test::thread_cpu_ns("VorlCD") - before;
    const int got = sectors.load();
    CdControlB(CdlPause, nullptr, nullptr);
    // A quarter of the pace, 1.7 ms a sector: the thread's looks at the drive every
    // millisecond cost some microseconds each (more under a sanitizer and on a busy
    // machine, where each wake-up costs more), spinning the whole of whatever share of a
    // processor it gets.
    EXPECT_LT(used, got * (1000000000LL / 150) / 4) << used << " ns on a processor over " << got << " sectors";
}

} // namespace
