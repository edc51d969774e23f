#include "base/wait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit_asked = 0;
std::atomic<void (*)(void)> poll_function {nullptr};
std::atomic<int (*)(void)> limit_function {nullptr};
std::atomic<unsigned long> progress_count {0};
// The window's events cost a round trip to the display: looked at this often only.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

// The watchdog sleeps on this until a quit is asked for; posting is safe in a handler.
sem_t watchdog_wake;
volatile std::sig_atomic_t watchdog_ready = 0;
std::atomic<int> grace_ms {3000};
volatile std::sig_atomic_t exit_code = 0;
std::atomic<int> holds {0};
// A replacement that takes longer than this is stuck (a dead network folder): the file
// it replaces is still whole, as the rename never happened.
constexpr auto kHoldBound = std::chrono::seconds(10);

void mark_quit()
{
    const bool first = quit_asked == 0;
    quit_asked = 1;
    if (first && watchdog_ready)
        sem_post(&watchdog_wake);
}

void on_quit_signal(int) { mark_quit(); }

void watch_the_quit()
{
    while (sem_wait(&watchdog_wake) != 0) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(grace_ms.load()));
    const auto bound = std::chrono::steady_clock::now() + kHoldBound;
    while (holds.load() > 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    static const char line[] = "vorl: the game did not end by itself after the quit; ending it\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line, sizeof line - 1);
    ::_exit(exit_code);
}

thread_local int waits_running = 0;

} // namespace

void wait_quit_request(void) { mark_quit(); }

void wait_quit_exit(int code)
{
    exit_code = code;
    mark_quit();
    std::exit(code);
}

int wait_quit_requested(void) { return quit_asked != 0; }

void wait_quit_signals_install(void)
{
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    wait_quit_watchdog_start();
}

void wait_quit_watchdog_start(void)
{
    // Started once a process: a forked child inherits the mark of its parent's watchdog but
    // not its thread, so the mark is the process that started one.
    static std::atomic<pid_t> started_in {0};
    pid_t seen = started_in.load();
    const pid_t self = ::getpid();
    if (seen == self || !started_in.compare_exchange_strong(seen, self))
        return;
    sem_init(&watchdog_wake, 0, 0);
    std::thread(watch_the_quit).detach();
    watchdog_ready = 1;
    // A quit asked for before the watchdog stood is acted on too.
    if (quit_asked)
        sem_post(&watchdog_wake);
}

void wait_quit_set_grace_ms(int milliseconds) { grace_ms.store(milliseconds); }

void wait_quit_hold(void) { holds.fetch_add(1); }

void wait_quit_release(void) { holds.fetch_sub(1); }

void wait_set_poll(void (*poll)(void)) { poll_function.store(poll); }

void wait_set_limit(int (*within_limit)(void)) { limit_function.store(within_limit); }

void wait_progress(void) { progress_count.fetch_add(1, std::memory_order_relaxed); }

unsigned long wait_progress_count(void) { return progress_count.load(std::memory_order_relaxed); }

void wait_poll(void)
{
    thread_local std::chrono::steady_clock::time_point next_poll;
    void (*poll)(void) = poll_function.load(std::memory_order_relaxed);
    if (poll == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_poll) {
        next_poll = now + kPollEvery;
        poll();
    }
}

int wait_go_on(void)
{
    wait_poll();
    if (quit_asked)
        wait_quit_exit(0);
    if (int (*within)(void) = limit_function.load(); within != nullptr && !within())
        return 0;
    // The loop waits on another thread's work (the drive's): leave it the processor.
    std::this_thread::yield();
    return 1;
}

int wait_until(int (*done)(void* context), void* context, void (*tick)(void))
{
    struct Running {
        Running() { waits_running++; }
        ~Running() { waits_running--; }
    } running;
    while (done(context) == 0) {
        if (tick != nullptr)
            tick();
        if (!wait_go_on())
            return done(context) != 0;
    }
    return 1;
}

int wait_running(void) { return waits_running; }
