// The video mode, which sets the field rate of the vertical-blank timing.
#include "console/sys/sys.h"

#include <atomic>

namespace {

constexpr double kNtscFieldRate = 60000.0 / 1001.0;
constexpr double kPalFieldRate = 50.0;

// Read by the timing loop's thread while the game may set it.
std::atomic<long> video_mode {-1};

} // namespace

double ZazE_Sys_GetFieldRate(void)
{
    return video_mode.load(std::memory_order_relaxed) == 1 ? kPalFieldRate : kNtscFieldRate;
}

long SetVideoMode(long mode) { return video_mode.exchange(mode, std::memory_order_relaxed); }
long GetVideoMode(void) { return video_mode.load(std::memory_order_relaxed); }
