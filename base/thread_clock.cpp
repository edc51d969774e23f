#include "base/thread_clock.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <ctime>
#include <mutex>

#include <algorithm>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The alarm: its deadlines, the thread it wakes, and a count of its settings, bumped after
// each (a reading that raced a setting at worst wakes the thread once more than needed).
std::atomic<int64_t> alarm_cpu_ns {INT64_MAX};
std::atomic<int64_t> alarm_wall_ns {INT64_MAX};
std::atomic<pthread_t> alarm_thread {};
std::atomic<uint64_t> alarm_settings {0};
std::atomic<void (*)(void)> alarm_handler {nullptr};

// A gap this long between two readings, while the reading thread reads every millisecond,
// means that the process stood still or that nobody read; SIGCONT tells which.
constexpr int64_t kStoodStillNs = 50'000'000;
std::atomic<unsigned> continues {0};

// The tests' source of raw readings, when one is set.
std::atomic<int64_t (*)(void)> source_cpu {nullptr};
std::atomic<int64_t (*)(void)> source_wall {nullptr};

int64_t read_ns(clockid_t clock)
{
    timespec t {};
    if (clock_gettime(clock, &t) != 0)
        return -1; // the watched thread is gone: its last reading stays
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int64_t read_cpu(clockid_t clock)
{
    int64_t (*source)(void) = source_cpu.load(std::memory_order_relaxed);
    return source != nullptr ? source() : read_ns(clock);
}

int64_t read_wall()
{
    int64_t (*source)(void) = source_wall.load(std::memory_order_relaxed);
    return source != nullptr ? source() : read_ns(CLOCK_MONOTONIC);
}

void count_continue(int) { continues.fetch_add(1, std::memory_order_relaxed); }

void on_alarm(int)
{
    void (*handler)(void) = alarm_handler.load(std::memory_order_relaxed);
    if (handler != nullptr)
        handler();
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Whether a continue came since `seen` was taken: the handler may run on another thread a
// moment after this one came back, so a reading after a long gap waits for it briefly.
bool continued_since(unsigned& seen)
{
    for (int round = 0; round < 20; round++) {
        const unsigned now = continues.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            return true;
        }
        const timespec pause {0, 100'000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
    return false;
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
    int64_t wall_at = -1; // the monotonic clock at the last reading
    int64_t stood_still = 0; // the time the process stood still so far
    unsigned continues_seen = 0;
    uint64_t alarm_rung = 0; // the alarm's setting that last rang
    // The kernel's timer on the watched thread's processor clock, set to the alarm's
    // processor deadline: it rings on time however long the reading thread waits for a
    // processor on a busy machine (it need only set it once in the call's time).
    timer_t cpu_timer {};
    bool cpu_timer_made = false;
    uint64_t cpu_timer_setting = 0;

    void take()
    {
        const clockid_t now_watched = watched_clock.load(std::memory_order_relaxed);
        if (now_watched != clock) {
            clock = now_watched;
            cpu_raw = -1;
        }
        store_forward(cpu_ns, read_cpu(clock), cpu_base, cpu_raw);
        const int64_t wall = read_wall();
        if (wall_at >= 0 && wall - wall_at > kStoodStillNs && continued_since(continues_seen))
            stood_still += wall - wall_at - kReadEveryNs;
        else
            continues_seen = continues.load(std::memory_order_relaxed); // an old continue says nothing of later gaps
        wall_at = wall;
        store_forward(wall_ns, wall - stood_still, wall_base, wall_raw);
        taken_at_ns.store(wall, std::memory_order_relaxed);
        ring_when_due();
        set_cpu_timer();
    }

    void set_cpu_timer()
    {
        const uint64_t setting = alarm_settings.load(std::memory_order_acquire);
        if (!cpu_timer_made || setting == cpu_timer_setting || source_cpu.load(std::memory_order_relaxed) != nullptr)
            return;
        cpu_timer_setting = setting;
        const int64_t deadline = alarm_cpu_ns.load(std::memory_order_relaxed);
        itimerspec when {};
        if (deadline != INT64_MAX) {
            const int64_t raw = std::max<int64_t>(deadline - cpu_base, 1);
            when.it_value = {static_cast<time_t>(raw / 1'000'000'000), static_cast<long>(raw % 1'000'000'000)};
        }
        timer_settime(cpu_timer, TIMER_ABSTIME, &when, nullptr);
    }

    // A timer on the calling thread's processor clock that sends it SIGURG.
    void make_cpu_timer(clockid_t thread_clock)
    {
        if (cpu_timer_made)
            timer_delete(cpu_timer);
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGURG;
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        cpu_timer_made = timer_create(thread_clock, &event, &cpu_timer) == 0;
        cpu_timer_setting = 0;
    }

    void ring_when_due()
    {
        const uint64_t setting = alarm_settings.load(std::memory_order_acquire);
        if (setting == alarm_rung)
            return;
        if (cpu_ns.load(std::memory_order_relaxed) < alarm_cpu_ns.load(std::memory_order_relaxed) &&
            wall_ns.load(std::memory_order_relaxed) < alarm_wall_ns.load(std::memory_order_relaxed))
            return;
        alarm_rung = setting;
        pthread_kill(alarm_thread.load(std::memory_order_relaxed), SIGURG);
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
    if (source_wall.load(std::memory_order_relaxed) != nullptr) {
        // A driven clock is read afresh at every look, by the looking thread only.
        while (taking.test_and_set(std::memory_order_acquire)) {
        }
        readings.take();
        taking.clear(std::memory_order_release);
        return;
    }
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
        if (source_wall.load(std::memory_order_relaxed) == nullptr)
            take_unless_taken();
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
    return nullptr;
}

// A child of a fork has no reading thread and no timers: its first watch makes them.
void forget_reader_in_child()
{
    running.store(false, std::memory_order_relaxed);
    readings.cpu_timer_made = false;
}

} // namespace

void thread_clock_watch(void)
{
    if (running.load(std::memory_order_acquire) && pthread_equal(watched, pthread_self()))
        return;
    static std::once_flag at_fork;
    std::call_once(at_fork, [] { pthread_atfork(nullptr, nullptr, forget_reader_in_child); });
    const std::lock_guard<std::mutex> lock(start_stop);
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        install(SIGCONT, count_continue);
        install(SIGURG, on_alarm);
    });
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
        clock = CLOCK_THREAD_CPUTIME_ID;
    watched = pthread_self();
    watched_clock.store(clock, std::memory_order_relaxed);
    while (taking.test_and_set(std::memory_order_acquire)) {
    }
    readings.make_cpu_timer(clock);
    taking.clear(std::memory_order_release);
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

void thread_clock_alarm_set(int64_t cpu, int64_t wall)
{
    alarm_thread.store(pthread_self(), std::memory_order_relaxed);
    alarm_cpu_ns.store(cpu, std::memory_order_relaxed);
    alarm_wall_ns.store(wall, std::memory_order_relaxed);
    // Only the watched thread sets it: no read-modify-write needed.
    alarm_settings.store(alarm_settings.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void thread_clock_alarm_get(int64_t* cpu, int64_t* wall)
{
    *cpu = alarm_cpu_ns.load(std::memory_order_relaxed);
    *wall = alarm_wall_ns.load(std::memory_order_relaxed);
}

void thread_clock_alarm_handler(void (*handler)(void)) { alarm_handler.store(handler, std::memory_order_relaxed); }

void thread_clock_use_source(int64_t (*cpu)(void), int64_t (*wall)(void))
{
    source_cpu.store(cpu, std::memory_order_relaxed);
    source_wall.store(wall, std::memory_order_relaxed);
}
