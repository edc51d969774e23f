/*
 * The clock functions handed to the timing loop all work on one static FakeClock: a sleep records
 * its argument and moves `now` at once, without waiting. Installing resets that state before the
 * loop starts on it, so no time or recorded sleep carries over from an earlier test.
 */
#include "tests/console/core/fake_clock.h"

#include <algorithm>

namespace {

uint64_t fake_now(void) { return FakeClock::get().now; }
uint64_t fake_frequency(void) { return FakeClock::kFrequency; }

void fake_sleep(uint32_t ms)
{
    FakeClock& clock = FakeClock::get();
    clock.sleeps.push_back(ms);
    clock.now += FakeClock::ms(ms);
    if (ms == 0 && clock.on_yield)
        clock.on_yield();
}

void fake_sleep_until(uint64_t due)
{
    FakeClock& clock = FakeClock::get();
    clock.sleeps_until.push_back(due);
    // A deadline already past leaves the time as it is: at 500, a due time of 300 stays 500.
    clock.now = std::max(clock.now, due);
}

const ZazE_SysClock fake_clock = {fake_now, fake_frequency, fake_sleep, nullptr};
const ZazE_SysClock fake_deadline_clock = {fake_now, fake_frequency, fake_sleep, fake_sleep_until};

FakeClock& install_clock(const ZazE_SysClock* clock)
{
    FakeClock::get() = FakeClock {};
    ZazE_Sys_SetClock(clock);
    ZazE_Sys_IntrBegin();
    return FakeClock::get();
}

} // namespace

FakeClock& FakeClock::get()
{
    static FakeClock clock;
    return clock;
}

FakeClock& FakeClock::install() { return install_clock(&fake_clock); }

FakeClock& FakeClock::install_with_deadlines() { return install_clock(&fake_deadline_clock); }

void FakeClock::uninstall() { ZazE_Sys_SetClock(nullptr); }
