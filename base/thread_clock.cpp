#include "base/thread_clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include <pthread.h>

namespace {

constexpr long kReadEveryNs = 1'000'000;
// A reading older than this means the reading thread waits for a processor (a machine
// busier than it has cores): the watched thread then reads for itself, once in a while,
// rather than run on a clock that stands still.
constexpr int64_t kStaleNs = 10'000'000;

std::atomic<int64_t> cpu_ns {0};
std::atomic<int64_t> wall_ns {0};
// The monotonic clock's own value at the last reading (the readings start at zero).
std::atomic<int64_t> taken_at_ns {0};
std::atomic<clockid_t> watched_clock {CLOCK_THREAD_CPUTIME_ID};
std::atomic<bool> running {false};
std::atomic<bool> stop_asked {false};
pthread_t watched {};
pthread_t reader {};
std::mutex start_stop;

int64_t read_ns(clockid_t clock)
{
    timespec t {};
    if (clock_gettime(clock, &t) != 0)
        return -1; // the watched thread is gone: its last reading stays
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Readings only move forward: a reading of a new thread's clock starts where the old one's
// ended, so that a running deadline never sees time go back.
void store_forward(std::atomic<int64_t>& reading, int64_t now, int64_t& base, int64_t& last_raw)
{
    if (now < 0)
        return;
    if (last_raw < 0 || now < last_raw)
        base = reading.load(std::memory_order_relaxed) - now;
    last_raw = now;
    reading.store(base + now, std::memory_order_relaxed);
}

struct Readings {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    int64_t cpu_base = 0;
    int64_t cpu_raw = -1;
    int64_t wall_base = 0;
    int64_t wall_raw = -1;

    void take()
    {
        const clockid_t now_watched = watched_clock.load(std::memory_order_relaxed);
        if (now_watched != clock) {
            clock = now_watched;
            cpu_raw = -1;
        }
        store_forward(cpu_ns, read_ns(clock), cpu_base, cpu_raw);
        const int64_t wall = read_ns(CLOCK_MONOTONIC);
        store_forward(wall_ns, wall, wall_base, wall_raw);
        taken_at_ns.store(wall, std::memory_order_relaxed);
    }
};
Readings readings;
// Whoever takes a reading holds this; the other passes over its turn.
std::atomic_flag taking = ATOMIC_FLAG_INIT;

void take_unless_taken()
{
    if (taking.test_and_set(std::memory_order_acquire))
        return;
    readings.take();
    taking.clear(std::memory_order_release);
}

// The coarse clock is read without a system call, and only at every 32nd call of a thread:
// a script's hook reads the clocks a dozen times. A reading lagging it by more than the
// stale time is taken again here.
constexpr uint32_t kLookEvery = 32;

void take_if_stale()
{
    thread_local uint32_t calls = 0;
    if (++calls % kLookEvery != 0)
        return;
    if (read_ns(CLOCK_MONOTONIC_COARSE) - taken_at_ns.load(std::memory_order_relaxed) > kStaleNs)
        take_unless_taken();
}

void* read_clocks(void*)
{
    const timespec pause {0, kReadEveryNs};
    while (!stop_asked.load(std::memory_order_relaxed)) {
        take_unless_taken();
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
    return nullptr;
}

// A child of a fork has no reading thread: its first watch starts one.
void forget_reader_in_child() { running.store(false, std::memory_order_relaxed); }

} // namespace

void thread_clock_watch(void)
{
    if (running.load(std::memory_order_acquire) && pthread_equal(watched, pthread_self()))
        return;
    static std::once_flag at_fork;
    std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, forget_reader_in_child); });
    const std::lock_guard<std::mutex> lock(start_stop);
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        clock = CLOCK_THREAD_CPUTIME_ID;
    watched = pthread_self();
    watched_clock.store(clock, std::memory_order_relaxed);
    if (running.load(std::memory_order_relaxed))
        return; // the reader turns to the new clock at its next reading
    take_unless_taken();
    stop_asked.store(false);
    if (pthread_create(&reader, nullptr, read_clocks, nullptr) == 0)
        running.store(true, std::memory_order_release);
}

int64_t thread_clock_cpu_ns(void)
{
    take_if_stale();
    return cpu_ns.load(std::memory_order_relaxed);
}

int64_t thread_clock_wall_ns(void)
{
    take_if_stale();
    return wall_ns.load(std::memory_order_relaxed);
}

void thread_clock_stop(void)
{
    const std::lock_guard<std::mutex> lock(start_stop);
    if (!running.load())
        return;
    stop_asked.store(true);
    pthread_join(reader, nullptr);
    running.store(false);
}
