// A fake performance counter for the vertical-blank timing loop: time moves only when
// the test or a sleep moves it, so every due time is exact.
#pragma once

#include "console/core/vsync.h"

#include <cstdint>
#include <functional>
#include <vector>

struct FakeClock {
    static constexpr uint64_t kFrequency = 1000000000; // nanoseconds, as SDL's counter on Linux

    uint64_t now = 0;
    std::vector<uint32_t> sleeps;
    // The deadlines slept to, on a clock installed with install_with_deadlines().
    std::vector<uint64_t> sleeps_until;
    // Run for each sleep of 0 ms (VSync's yields); null does nothing.
    std::function<void()> on_yield;

    static FakeClock& get();
    // Installs a fresh fake clock and starts the timing loop at time 0.
    static FakeClock& install();
    // The same, on a clock that can also sleep to a deadline as the real one does.
    static FakeClock& install_with_deadlines();
    static void uninstall();

    static uint64_t ms(double milliseconds) { return static_cast<uint64_t>(milliseconds * 1e6); }
};
