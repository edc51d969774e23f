#include "base/wait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

volatile std::sig_atomic_t quit_asked = 0;
std::atomic<void (*)(void)> poll_function {nullptr};
std::atomic<int (*)(void)> limit_function {nullptr};
// The window's events cost a round trip to the display: looked at this often only.
constexpr auto kPollEvery = std::chrono::milliseconds(10);

void on_quit_signal(int) { quit_asked = 1; }

thread_local int waits_running = 0;

} // namespace

void wait_quit_request(void) { quit_asked = 1; }

int wait_quit_requested(void) { return quit_asked != 0; }

void wait_quit_signals_install(void)
{
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

void wait_set_poll(void (*poll)(void)) { poll_function.store(poll); }

void wait_set_limit(int (*within_limit)(void)) { limit_function.store(within_limit); }

int wait_go_on(void)
{
    thread_local std::chrono::steady_clock::time_point next_poll;
    const auto now = std::chrono::steady_clock::now();
    if (void (*poll)(void) = poll_function.load(); poll != nullptr && now >= next_poll) {
        next_poll = now + kPollEvery;
        poll();
    }
    if (quit_asked)
        std::exit(0);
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
