// The clocks a script's limits are measured by: readings that follow the watched thread's
// processor time and the wall clock, and keep following when the reading thread gets no
// processor (a machine busier than it has cores).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

#include "base/thread_clock.h"
#include "tests/support/driven_clock.h"

namespace {

int64_t own_wall_ns()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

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

namespace {

int64_t wall_gone_by(int64_t since) { return thread_clock_wall_ns() - since; }

} // namespace

// The time the whole process stood still (stopped, then continued) is no time of the
// readings': the continue's signal says so. A jump of the wall clock without one is time.
TEST(ThreadClock, TheTimeTheProcessStoodStillIsLeftOut)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const vorl_test::DrivenClock clock;
    const int64_t before = thread_clock_wall_ns();
    clock.advance(milliseconds(0), seconds(12));
    EXPECT_EQ(wall_gone_by(before), 12'000'000'000) << "a jump without a stop is time";
    const int64_t stopped_at = thread_clock_wall_ns();
    clock.advance(milliseconds(0), seconds(12));
    raise(SIGCONT);
    EXPECT_LE(wall_gone_by(stopped_at), 1'000'000) << "the stop was counted";
    const int64_t after = thread_clock_wall_ns();
    clock.advance(milliseconds(0), milliseconds(20));
    EXPECT_EQ(wall_gone_by(after), 20'000'000) << "the time after the stop is time again";
}

// A real stop: the process stopped by a child for a while, then continued.
TEST(ThreadClock, AStoppedProcesssReadingsSkipTheStop)
{
    thread_clock_watch();
    constexpr int64_t kStopNs = 400'000'000;
    const int64_t reading_before = thread_clock_wall_ns();
    const int64_t real_before = own_wall_ns();
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kill(parent, SIGSTOP);
        const timespec pause {0, kStopNs};
        nanosleep(&pause, nullptr);
        kill(parent, SIGCONT);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The stop happened before the child ended; readings taken since look past it.
    for (int i = 0; i < 5; i++)
        spin_ms(2);
    const int64_t real = own_wall_ns() - real_before;
    const int64_t reading = thread_clock_wall_ns() - reading_before;
    EXPECT_GE(real, kStopNs);
    EXPECT_LE(reading, real - kStopNs + 60'000'000) << "the readings counted the stop";
}
