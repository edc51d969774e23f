// The real thread on the wall clock, with wide margins: double speed is 150 sectors a
// second.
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

TEST(CdWallClock, DoubleSpeedDeliversAbout150SectorsASecond)
{
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    ASSERT_EQ(CdInit(), 1);
    vorl_cd_set_read_hook(serve_any, 0);
    CdReadyCallback(on_ready);
    uint8_t mode[4] = {CdlModeSpeed, 0, 0, 0};
    CdControlB(CdlSetmode, mode, nullptr);
    // A loaded machine can only slow the thread down: one second in the range out of
    // three tries shows the pace, and a rate above it fails at once.
    double rate = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        rate = measured_rate(1000 + 400 * attempt);
        ASSERT_LT(rate, 170.0);
        if (rate > 130.0)
            break;
    }
    EXPECT_GT(rate, 130.0);
}

} // namespace
