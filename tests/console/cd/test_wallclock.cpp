// The real thread on the wall clock: double speed is 150 sectors a second, and a busy
// machine can only slow the thread down, never speed it up. How close to 150 it comes is
// the benchmark cd_bench_pace's to say (bench/cd), since a loaded machine may make it
// arbitrarily slow; the pacing itself is held to the drive's clock in test_pacing.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "tests/console/cd/cd_test_util.h"

namespace {

std::atomic<int> sectors {0};

void on_ready(uint8_t intr, uint8_t*)
{
    if (intr == CdlDataReady)
        sectors++;
}

int serve_any(int32_t lba, uint8_t* sector, uint64_t)
{
    std::memset(sector, 0, 2352);
    CdlLOC l;
    CdIntToPos(lba, &l);
    sector[12] = l.minute;
    sector[13] = l.second;
    sector[14] = l.sector;
    sector[15] = 2;
    sector[18] = sector[22] = 0x08;
    return 1;
}

// Sectors a second over one second of reading from `lba`.
double measured_rate(int32_t lba)
{
    sectors.store(0);
    CdControlB(CdlSetloc, cd_test::loc(lba).data(), nullptr);
    auto begin = std::chrono::steady_clock::now();
    CdControlB(CdlReadN, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int got = sectors.load();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    CdControlB(CdlPause, nullptr, nullptr);
    return got / elapsed.count();
}

TEST(CdWallClock, DoubleSpeedIsNeverFasterThan150SectorsASecond)
{
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    ASSERT_EQ(CdInit(), 1);
    vorl_cd_set_read_hook(serve_any, 0);
    CdReadyCallback(on_ready);
    uint8_t mode[4] = {CdlModeSpeed, 0, 0, 0};
    CdControlB(CdlSetmode, mode, nullptr);
    // Never faster than the console's pace, however the seconds fall.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_LT(measured_rate(1000 + 400 * attempt), 170.0);
    // And the thread does deliver on the wall clock, however late a loaded machine lets it.
    sectors.store(0);
    CdControlB(CdlSetloc, cd_test::loc(3000).data(), nullptr);
    CdControlB(CdlReadN, nullptr, nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sectors.load() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CdControlB(CdlPause, nullptr, nullptr);
    EXPECT_GE(sectors.load(), 3);
}

} // namespace
