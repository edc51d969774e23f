// The clocks a script's limits are measured by: readings that follow the watched thread's
// processor time and the wall clock, and keep following when the reading thread gets no
// processor (a machine busier than it has cores).
#include <gtest/gtest.h>

#include <ctime>

#include "base/thread_clock.h"

namespace {

int64_t own_cpu_ns()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Spends this thread's processor time until the thread's own clock says ms have passed.
void spin_ms(int ms)
{
    const int64_t until = own_cpu_ns() + int64_t {ms} * 1'000'000;
    while (own_cpu_ns() < until) {
    }
}

} // namespace

// The reading thread gone stands for one that never gets the processor: the watched
// thread's own calls keep the readings moving.
TEST(ThreadClock, ReadingsFollowTheThreadWhenTheReaderIsHeldUp)
{
    thread_clock_watch();
    const int64_t cpu_before = thread_clock_cpu_ns();
    const int64_t wall_before = thread_clock_wall_ns();
    thread_clock_stop();
    for (int i = 0; i < 10; i++) {
        spin_ms(10);
        for (int k = 0; k < 64; k++) // a hook's many looks at the clocks
            (void)thread_clock_cpu_ns();
    }
    EXPECT_GE(thread_clock_cpu_ns() - cpu_before, 60'000'000) << "the processor reading stood still";
    EXPECT_GE(thread_clock_wall_ns() - wall_before, 60'000'000) << "the wall reading stood still";
}

TEST(ThreadClock, ReadingsNeverGoBack)
{
    thread_clock_watch();
    int64_t cpu = thread_clock_cpu_ns();
    int64_t wall = thread_clock_wall_ns();
    for (int i = 0; i < 2000; i++) {
        const int64_t c = thread_clock_cpu_ns();
        const int64_t w = thread_clock_wall_ns();
        ASSERT_GE(c, cpu);
        ASSERT_GE(w, wall);
        cpu = c;
        wall = w;
        if (i % 100 == 0)
            spin_ms(1);
    }
    thread_clock_stop();
}
