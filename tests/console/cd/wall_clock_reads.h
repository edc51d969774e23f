#pragma once

// The real "VorlCD" thread reading on the wall clock, shared by the wall-clock test and
// the drive's pace benchmark: a drive on no image whose read hook serves any sector, and
// the count of data sectors delivered a second.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"

namespace cd_wall_clock {

inline std::atomic<int> sectors {0};

inline void on_ready(uint8_t intr, uint8_t*)
{
    if (intr == CdlDataReady)
        sectors++;
}

inline int serve_any(int32_t lba, uint8_t* sector, uint64_t)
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

// Starts the drive at the console's double speed on the serving hook; false when it did not start.
inline bool start_double_speed()
{
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    if (CdInit() != 1)
        return false;
    vorl_cd_set_read_hook(serve_any, 0);
    vorl_cd_set_speed(1); // the console's own, whatever ran before
    CdReadyCallback(on_ready);
    uint8_t mode[4] = {CdlModeSpeed, 0, 0, 0};
    CdControlB(CdlSetmode, mode, nullptr);
    return true;
}

// Starts reading at `lba`.
inline void read_from(int32_t lba)
{
    CdlLOC loc;
    CdIntToPos(lba, &loc);
    CdControlB(CdlSetloc, reinterpret_cast<uint8_t*>(&loc), nullptr);
    CdControlB(CdlReadN, nullptr, nullptr);
}

// Sectors a second over one second of reading from `lba`.
inline double measured_rate(int32_t lba)
{
    sectors.store(0);
    auto begin = std::chrono::steady_clock::now();
    read_from(lba);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int got = sectors.load();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    CdControlB(CdlPause, nullptr, nullptr);
    return got / elapsed.count();
}

} // namespace cd_wall_clock
