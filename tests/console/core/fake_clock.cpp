#include "tests/console/core/fake_clock.h"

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

const ZazE_SysClock fake_clock = {fake_now, fake_frequency, fake_sleep};

} // namespace

FakeClock& FakeClock::get()
{
    static FakeClock clock;
    return clock;
}

FakeClock& FakeClock::install()
{
    get() = FakeClock {};
    ZazE_Sys_SetClock(&fake_clock);
    ZazE_Sys_IntrBegin();
    return get();
}

void FakeClock::uninstall() { ZazE_Sys_SetClock(nullptr); }
