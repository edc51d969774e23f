// The real thread on the wall clock: double speed is 150 sectors a second, and a busy
// machine can only slow the thread down, never speed it up. How close to 150 it comes is
// the benchmark cd_bench_pace's to say (bench/cd), since a loaded machine may make it
// arbitrarily slow; the pacing itself is held to the drive's clock in test_pacing.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/console/cd/wall_clock_reads.h"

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
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sectors.load() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CdControlB(CdlPause, nullptr, nullptr);
    EXPECT_GE(sectors.load(), 3);
}

} // namespace
