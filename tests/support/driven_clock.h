// A clock the test drives in place of the kernel's, under the readings of the script
// clock (base/thread_clock.h): a case judges what the code did at the times it was shown,
// never how long a loaded machine took. While one lives, the watched thread's processor
// time and the wall clock move only when the test moves them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "base/thread_clock.h"

namespace vorl_test {

class DrivenClock {
public:
    // Each look at the clocks moves them on by these steps: time passing as the code looks,
    // so that a loop looking at them ends by the count of its looks.
    explicit DrivenClock(std::chrono::nanoseconds cpu_per_look = {}, std::chrono::nanoseconds wall_per_look = {})
    {
        timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        wall_ = int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
        cpu_ = 0;
        cpu_step_ = cpu_per_look.count();
        wall_step_ = wall_per_look.count();
        thread_clock_watch();
        thread_clock_use_source(&cpu_now, &wall_now);
    }
    ~DrivenClock() { thread_clock_use_source(nullptr, nullptr); }
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    // The watched thread worked for `cpu` while the wall clock went on by `wall`.
    static void advance(std::chrono::nanoseconds cpu, std::chrono::nanoseconds wall)
    {
        cpu_ += cpu.count();
        wall_ += wall.count();
    }

private:
    static int64_t cpu_now() { return cpu_ += cpu_step_.load(); }
    static int64_t wall_now() { return wall_ += wall_step_.load(); }
    static inline std::atomic<int64_t> cpu_ {0};
    static inline std::atomic<int64_t> wall_ {0};
    static inline std::atomic<int64_t> cpu_step_ {0};
    static inline std::atomic<int64_t> wall_step_ {0};
};

} // namespace vorl_test
