// Starting and ending the "VorlCD" thread, and the drive's clock.
#include "console/cd/cd_drive_state.h"
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"
#include "base/log.h"
#include "console/sys/cd_callback_lock.h"

#include <SDL.h>

#include <condition_variable>

namespace {

// SDL picks its clock source on the first timer call without a lock; two threads making
// that first call at once (tests run the drive without SDL_Init) can end up counting on
// different clocks. The first call here is made exactly once.
void start_sdl_timer(void)
{
    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    (void)frequency;
}

uint64_t sdl_now(void)
{
    start_sdl_timer();
    return SDL_GetPerformanceCounter();
}

uint64_t sdl_frequency(void)
{
    start_sdl_timer();
    return SDL_GetPerformanceFrequency();
}

void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }

std::atomic<uint64_t (*)(void)> clock_now {sdl_now};
std::atomic<uint64_t (*)(void)> clock_frequency {sdl_frequency};
std::atomic<void (*)(uint32_t)> clock_sleep {sdl_sleep};

// Guarded by the thread mutex: starting and stopping never overlap.
SDL_Thread* thread = nullptr;
std::atomic<int> started {0};
std::atomic<int> stop {0};
// Latched by vorl_cd_shutdown: exit handlers run while other threads still issue CD
// commands, and nothing may bring the thread back then.
std::atomic<int> shut_down {0};
std::atomic<int> manual_passes {0};
std::atomic<SDL_threadID> thread_id {0};

std::mutex& thread_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Rung, with the state mutex, when the drive gets work or the thread is to stop. Never
// destroyed: a thread left running at exit may still wait on it.
std::condition_variable& work_arrived()
{
    static auto* condition = new std::condition_variable;
    return *condition;
}

// Whether the drive has events to deliver or sectors to read (the lock held).
int cd_drive_busy(void) { return cd_drive.count > 0 || cd_drive.reading.load(std::memory_order_relaxed); }

// Sleeps until there is work when the drive is idle; false when there was work already.
bool wait_for_work(void)
{
    std::unique_lock<std::mutex> lock(cd_state_mutex());
    if (cd_drive_busy() || stop.load())
        return false;
    work_arrived().wait(lock, [] { return cd_drive_busy() || stop.load(); });
    return true;
}

int thread_main(void*)
{
    thread_id.store(SDL_ThreadID());
    while (!stop.load()) {
        vorl_cd_run_pass();
        // Sectors and events fall due on the clock: a busy drive is looked at every
        // millisecond, an idle one only when a command gives it work.
        if (!wait_for_work())
            cd_sleep_ms(1);
    }
    return 0;
}

void stop_and_wake_thread(void)
{
    {
        // Under the state mutex, so that the thread can't miss it between its look at
        // the drive and its wait.
        std::lock_guard<std::mutex> lock(cd_state_mutex());
        stop.store(1);
    }
    work_arrived().notify_all();
}

// The thread mutex held. Returns false when the thread was left to end on its own.
bool stop_thread_locked(void)
{
    if (!thread)
        return true;
    stop_and_wake_thread();
    // Asked from a callback on the thread itself it ends after this pass; asked by a
    // thread that holds the callback lock (exit() called from the vertical-blank
    // callback) it may be waiting for that lock, which is never given back. Nobody joins
    // it in either case.
    const bool joined = SDL_ThreadID() != thread_id.load() && !vorl_cd_callbacks_held();
    if (joined)
        SDL_WaitThread(thread, nullptr);
    else
        SDL_DetachThread(thread);
    thread = nullptr;
    started.store(0);
    return joined;
}

} // namespace

void cd_wake_thread(void) { work_arrived().notify_one(); }

uint64_t cd_now(void) { return clock_now.load()(); }
uint64_t cd_frequency(void) { return clock_frequency.load()(); }
void cd_sleep_ms(uint32_t ms) { clock_sleep.load()(ms); }

void vorl_cd_set_clock(const ZazE_SysClock* clock)
{
    clock_now.store(clock && clock->now ? clock->now : sdl_now);
    clock_frequency.store(clock && clock->frequency ? clock->frequency : sdl_frequency);
    clock_sleep.store(clock && clock->sleep_ms ? clock->sleep_ms : sdl_sleep);
}

int cd_thread_running(void) { return started.load() && !stop.load(); }

void cd_thread_start(void)
{
    if (started.load() || shut_down.load() || manual_passes.load())
        return;
    std::lock_guard<std::mutex> lock(thread_mutex());
    if (thread || shut_down.load() || manual_passes.load())
        return;
    stop.store(0);
    start_sdl_timer();
    thread = SDL_CreateThread(thread_main, "VorlCD", nullptr);
    if (!thread) {
        ZazE_Log_At("vorl_cd", "SDL_CreateThread failed: %s\n", SDL_GetError());
        return;
    }
    started.store(1);
}

void vorl_cd_set_manual_passes(int on)
{
    std::lock_guard<std::mutex> lock(thread_mutex());
    manual_passes.store(on != 0);
    if (on)
        stop_thread_locked();
}

void vorl_cd_shutdown(void)
{
    bool joined;
    {
        std::lock_guard<std::mutex> lock(thread_mutex());
        shut_down.store(1);
        joined = stop_thread_locked();
    }
    // A thread left running may still read the image; the process ends and closes it.
    if (joined)
        cd_image_reader_close();
}
