#include "console/core/vsync.h"

#include "base/log.h"
#include "console/sys/cd_callback_lock.h"
#include "console/smooth/smooth.h"

#include <SDL.h>

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

namespace {

constexpr uint64_t kResyncPeriods = 31;
// A waiter's sleep on the counter ends by this even when no tick wakes it, so that a
// wake-up lost or a thread stopped without one costs a late frame, never a hang.
constexpr long kBlankWaitDeadlineNs = 500000000;

// Shared with other threads: single words, relaxed order; a reader may see a value one
// tick old.
std::atomic<uint32_t> vblank_counter {0};
std::atomic<uint64_t> last_tick_time {0};
std::atomic<ZazE_VSyncFunc> vsync_callback {nullptr};
std::atomic<float> speed_factor {1.0f};
std::atomic<int> fast_forward {0};
std::atomic<bool> stop_requested {false};
std::atomic<uint64_t> blank_sleeps {0};
std::atomic<uint64_t> blank_sleeps_timed_out {0};

// Only the timing loop's thread touches these.
uint64_t counter_frequency = 1;
uint64_t next_due = 0;

// Main thread only.
int64_t last_vsync_count = -1;
int64_t last_wait_count = -1;

// Written by the main thread after the thread already runs, and read by the thread itself
// when a callback shuts the core down.
std::atomic<SDL_Thread*> intr_thread {nullptr};
// Set on the interrupt thread itself, which can't go by intr_thread: it may run before
// the creating thread has stored it.
thread_local bool on_intr_thread = false;
SDL_mutex* interrupt_mutex = nullptr;

uint64_t sdl_now(void) { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency(void) { return SDL_GetPerformanceFrequency(); }
void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }

// SDL's counter runs on the raw monotonic clock, which the kernel can't sleep on: the
// deadline moves to the monotonic clock, whose rate differs by parts per million. Waking
// a hair early only costs one more short sleep.
void sdl_sleep_until(uint64_t due)
{
    uint64_t now = sdl_now();
    if (due <= now)
        return;
    const auto ns = static_cast<uint64_t>(static_cast<unsigned __int128>(due - now) * 1000000000u / sdl_frequency());
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const uint64_t total = static_cast<uint64_t>(deadline.tv_nsec) + ns;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000u);
    deadline.tv_nsec = static_cast<long>(total % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

ZazE_SysClock active_clock = {sdl_now, sdl_frequency, sdl_sleep, sdl_sleep_until};

uint32_t load_counter(void) { return vblank_counter.load(std::memory_order_relaxed); }

uint64_t tick_period(void)
{
    float speed = speed_factor.load(std::memory_order_relaxed);
    double s = speed > 0.1f ? static_cast<double>(speed) : 1.0;
    double period = static_cast<double>(counter_frequency) / (ZazE_Sys_GetFieldRate() * s);
    return period >= 1.0 ? static_cast<uint64_t>(period) : 1;
}

void run_callback_under_locks(void)
{
    if (interrupt_mutex)
        SDL_LockMutex(interrupt_mutex);
    vorl_cd_lock_callbacks();
    if (ZazE_VSyncFunc callback = vsync_callback.load())
        callback();
    vorl_cd_unlock_callbacks();
    if (interrupt_mutex)
        SDL_UnlockMutex(interrupt_mutex);
}

int scanlines_since_last_tick(void)
{
    uint64_t due = last_tick_time.load(std::memory_order_relaxed);
    uint64_t now = active_clock.now();
    if (due >= now)
        return 0;
    double rate = ZazE_Sys_GetFieldRate();
    double lines = rate > 55.0 ? 262.5 : 312.5;
    double seconds = static_cast<double>(now - due) / static_cast<double>(active_clock.frequency());
    double scanlines = seconds * rate * lines;
    uint64_t whole = scanlines < 1.8e19 ? static_cast<uint64_t>(scanlines) : 0;
    return static_cast<int>(whole & 0xFFFF);
}

bool fast_forward_held(void) { return fast_forward.load(std::memory_order_relaxed) != 0; }

// The kernel's wait queue on the counter's own word: no lock to hold and nothing to
// destroy, so an exit() on another thread can't hang on a waiter still asleep.
uint32_t* counter_word(void) { return reinterpret_cast<uint32_t*>(&vblank_counter); }
static_assert(sizeof(vblank_counter) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void wake_blank_waiters(void)
{
    syscall(SYS_futex, counter_word(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Returns once the counter may have moved on from `seen`. While the thread ticks, the
// waiter sleeps until its tick wakes it; without the thread, ticks come from whoever
// drives the loop pass by pass, and the waiter yields through the clock to let them.
void wait_for_tick(uint32_t seen)
{
    if (!intr_thread.load()) {
        active_clock.sleep_ms(0);
        return;
    }
    blank_sleeps.fetch_add(1, std::memory_order_relaxed);
    const timespec deadline = {0, kBlankWaitDeadlineNs};
    if (syscall(SYS_futex, counter_word(), FUTEX_WAIT_PRIVATE, seen, &deadline, nullptr, 0) != 0 && errno == ETIMEDOUT)
        blank_sleeps_timed_out.fetch_add(1, std::memory_order_relaxed);
}

// The wait for the next blank when the target was already reached on entry.
void wait_next_blank(void)
{
    uint32_t present = load_counter();
    while (load_counter() == present && !fast_forward_held())
        wait_for_tick(present);
}

void wait_until(uint32_t from, uint32_t target, int mode)
{
    uint32_t last_look = from;
    for (;;) {
        uint32_t count = load_counter();
        if (static_cast<int32_t>(count - target) >= 0 || fast_forward_held())
            return;
        if (mode >= 2 && count != last_look) {
            float t = static_cast<float>(static_cast<double>(count - from) / static_cast<double>(target - from));
            vorl_smooth_draw_between(t);
        }
        last_look = count;
        wait_for_tick(count);
    }
}

} // namespace

uint32_t ZazE_Sys_GetVBlankCount(void)
{
    if (fast_forward_held())
        return vblank_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return load_counter();
}

int VSync(int mode)
{
    if (mode < 0)
        return static_cast<int>(ZazE_Sys_GetVBlankCount());
    if (mode != 1) {
        uint32_t from = last_vsync_count < 0 ? load_counter() : static_cast<uint32_t>(last_vsync_count);
        uint32_t target = from + static_cast<uint32_t>(mode == 0 ? 1 : mode);
        if (mode == 0 && static_cast<int32_t>(load_counter() - target) >= 0)
            wait_next_blank();
        else
            wait_until(from, target, mode);
        last_vsync_count = load_counter();
    }
    return scanlines_since_last_tick();
}

ZazE_VSyncFunc VSyncCallback(ZazE_VSyncFunc func) { return vsync_callback.exchange(func); }

int ResetCallback(void)
{
    vsync_callback.store(nullptr);
    return 0;
}

uint32_t ZazE_Sys_WaitVBlanks(int n)
{
    if (fast_forward_held())
        return 1;
    if (last_wait_count < 0)
        last_wait_count = load_counter();
    uint32_t from = static_cast<uint32_t>(last_wait_count);
    for (uint32_t count = load_counter(); static_cast<int64_t>(count - from) < n && !fast_forward_held();
         count = load_counter())
        wait_for_tick(count);
    uint32_t count = load_counter();
    last_wait_count = count;
    return count;
}

void ZazE_Sys_SetSpeedFactor(float factor) { speed_factor.store(factor, std::memory_order_relaxed); }
void ZazE_Sys_SetFastForward(int held)
{
    fast_forward.store(held ? 1 : 0, std::memory_order_relaxed);
    // Held, it ends the waits under way.
    if (held)
        wake_blank_waiters();
}
int ZazE_Sys_GetFastForward(void) { return fast_forward.load(std::memory_order_relaxed); }

void ZazE_Sys_SetClock(const ZazE_SysClock* clock)
{
    active_clock.now = clock && clock->now ? clock->now : sdl_now;
    active_clock.frequency = clock && clock->frequency ? clock->frequency : sdl_frequency;
    active_clock.sleep_ms = clock && clock->sleep_ms ? clock->sleep_ms : sdl_sleep;
    active_clock.sleep_until = clock ? clock->sleep_until : sdl_sleep_until;
}

void ZazE_Sys_IntrBegin(void)
{
    counter_frequency = active_clock.frequency();
    if (counter_frequency == 0)
        counter_frequency = 1;
    next_due = active_clock.now();
}

void ZazE_Sys_IntrPass(void)
{
    uint64_t period = tick_period();
    uint64_t now = active_clock.now();
    if (now >= next_due) {
        uint64_t due = next_due;
        run_callback_under_locks();
        // A callback that shut the core down ended the interrupts: this tick never counts.
        if (stop_requested.load(std::memory_order_relaxed))
            return;
        last_tick_time.store(due, std::memory_order_relaxed);
        vblank_counter.fetch_add(1, std::memory_order_relaxed);
        wake_blank_waiters();
        // A stalled callback or a suspended process must not cause a burst of catch-up
        // ticks: far enough behind, the schedule starts again from now.
        uint64_t after = active_clock.now();
        next_due = due + period;
        if (due + kResyncPeriods * period < after)
            next_due = after + period;
        return;
    }
    if (active_clock.sleep_until) {
        active_clock.sleep_until(next_due);
        return;
    }
    // A clock that sleeps only in whole milliseconds: the last two are spun.
    uint64_t remaining = next_due - now;
    if (remaining > counter_frequency / 500)
        active_clock.sleep_ms(static_cast<uint32_t>(remaining * 1000 / counter_frequency - 1));
}

uint64_t ZazE_Sys_GetBlankSleeps(void) { return blank_sleeps.load(std::memory_order_relaxed); }
uint64_t ZazE_Sys_GetBlankSleepsTimedOut(void) { return blank_sleeps_timed_out.load(std::memory_order_relaxed); }

uint64_t ZazE_Sys_GetLastTickTime(void) { return last_tick_time.load(std::memory_order_relaxed); }

int ZazE_Sys_IntrThread(void*)
{
    on_intr_thread = true;
    // The kernel may otherwise wake the thread up to 50 us after its deadline, to batch
    // wake-ups: the tick is due on the microsecond.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    ZazE_Sys_IntrBegin();
    while (!stop_requested.load(std::memory_order_relaxed))
        ZazE_Sys_IntrPass();
    return 0;
}

void ZazE_Sys_LockInterrupts(void)
{
    if (interrupt_mutex)
        SDL_LockMutex(interrupt_mutex);
}

void ZazE_Sys_UnlockInterrupts(void)
{
    if (interrupt_mutex)
        SDL_UnlockMutex(interrupt_mutex);
}

int ZazE_Sys_InitialiseCore(void)
{
    if (intr_thread)
        return 1;
    interrupt_mutex = SDL_CreateMutex();
    if (!interrupt_mutex) {
        ZazE_Log_At(__func__, "SDL_CreateMutex failed: %s\n", SDL_GetError());
        return 0;
    }
    stop_requested.store(false);
    intr_thread = SDL_CreateThread(ZazE_Sys_IntrThread, "zazE_intr", nullptr);
    if (!intr_thread) {
        ZazE_Log_At(__func__, "SDL_CreateThread failed: %s\n", SDL_GetError());
        SDL_DestroyMutex(interrupt_mutex);
        interrupt_mutex = nullptr;
        return 0;
    }
    return 1;
}

int ZazE_Sys_OnInterruptThread(void) { return on_intr_thread ? 1 : 0; }

void ZazE_Sys_FinaliseCore(void)
{
    if (ZazE_Sys_OnInterruptThread()) {
        // exit() from inside a callback: this thread can't wait for its own end, and it
        // holds the interrupt mutex. Its loop ends when the callback returns, which it
        // won't; the process ends first.
        stop_requested.store(true);
        SDL_DetachThread(intr_thread.exchange(nullptr));
        wake_blank_waiters();
        return;
    }
    if (SDL_Thread* thread = intr_thread.exchange(nullptr)) {
        stop_requested.store(true);
        SDL_WaitThread(thread, nullptr);
        // A waiter on another thread goes back to yielding: no tick will wake it now.
        wake_blank_waiters();
        // The loop has ended; one driven pass by pass (on a fake clock) must count its ticks.
        stop_requested.store(false);
    }
    if (interrupt_mutex) {
        SDL_DestroyMutex(interrupt_mutex);
        interrupt_mutex = nullptr;
    }
}
