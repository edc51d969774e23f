// The limits of a mod's Lua state: an allocator that counts and caps its memory and the
// length of its texts (its blocks from the state's own arena), and a count hook that ends
// a call running past its instruction budget or its time. A script is downloaded code: an
// endless loop or an endless table must not hang or starve the game.
#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/thread_clock.h"
#include "base/wait.h"
#include "base/log.h"
#include "port/mods/scripts/script_runtime.h"

ScriptLimits script_limits;

namespace {

// Instructions between two looks at the budget.
constexpr int kBudgetStep = 10000;
// The C stack a mod's calls may take below their outermost one before closing a coroutine
// is refused: far more than any script nests, far less than the main thread's stack.
constexpr ptrdiff_t kScriptStackBytes = ptrdiff_t {1} << 20;

using Clock = ScriptClock;
using WallClock = ScriptWallClock;

// The script's call into the game running now.
ScriptGameTime* innermost_game_call = nullptr;
// The state or coroutine a call into a mod runs in now, null outside every call: the stop
// from outside turns its count hook to every instruction. Read in a signal handler.
std::atomic<lua_State*> running_state {nullptr};
static_assert(std::atomic<lua_State*>::is_always_lock_free);
// The longest a call runs between two looks of its hook at the window's events.
constexpr auto kLookAtTheWindowEvery = std::chrono::milliseconds(100);
// Set by the stop from outside before it turns the hook: a hook that was setting its own
// count when the signal came sets it back to every instruction.
volatile std::sig_atomic_t stop_asked = 0;
// What the interpreter allocates for a string besides its bytes (its header and the
// closing zero), learnt from the first state by a probe: a text of kProbeBytes bytes.
constexpr size_t kProbeBytes = 100; // a long string: never interned, always allocated
size_t string_overhead = 0;
bool probing = false;
// Two looks of a wait this far apart mean that its thread was held off the processor
// (stopped, or on a machine short of memory) or that a round of its own took that long.
// Found past its limit then, the wait goes on for the grace, for the drive to show that
// its read goes on; a wait looking round after round gives up as soon as its time is up.
constexpr auto kHeldOff = std::chrono::milliseconds(100);
constexpr auto kHeldOffGrace = std::chrono::milliseconds(250);

// The address space of one state's arena: room for the memory cap many times over, so
// that what its blocks leave unused between them (a slab a size class, the last pages of a
// large block) never makes a state that holds less than its cap run out. Only what is used
// takes memory.
constexpr size_t kArenaBytes = 8 * ScriptLimits {}.memory_bytes;

template <typename Duration>
Duration seconds_as(double seconds)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

void* capped_alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    auto* runtime = static_cast<ModRuntime*>(ud);
    const size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        runtime->arena->release(ptr);
        runtime->lua_bytes -= old;
        return nullptr;
    }
    if (nsize > old &&
        nsize - old > script_limits.memory_bytes - std::min(runtime->lua_bytes, script_limits.memory_bytes))
        return nullptr;
    // A new string longer than a mod's longest text: every step that reads a text (a
    // comparison, a concatenation, a copy) is bounded by what one text holds.
    if (ptr == nullptr && osize == LUA_TSTRING) {
        if (probing)
            string_overhead = nsize - kProbeBytes;
        else if (nsize - string_overhead > kModTextBytes)
            return nullptr;
    }
    void* block = runtime->arena->resize(ptr, old, nsize);
    if (block == nullptr)
        return nullptr;
    runtime->lua_bytes = runtime->lua_bytes - old + nsize;
    return block;
}

void budget_hook(lua_State* L, lua_Debug*);

int panic(lua_State* L)
{
    vorl_say(stderr, "vorl: unprotected error in a mod script: %s\n", lua_error_text(L).c_str());
    return 0; // Lua aborts
}

// The limit the running call has passed, if any: what it has left is read from the two
// clocks' last readings only.
bool past_deadline(const ModRuntime& runtime, ScriptOverrun* which)
{
    if (Clock::now() >= runtime.deadline) {
        *which = ScriptOverrun::kProcessorTime;
        return true;
    }
    if (WallClock::now() >= runtime.wall_deadline) {
        *which = ScriptOverrun::kWallTime;
        return true;
    }
    return false;
}

// Whether the running call may still spend `amount` instructions; else which limit it
// passed (the one that ended it first, once one did).
bool within_budget(const ModRuntime& runtime, uint64_t amount, ScriptOverrun* which)
{
    if (runtime.instructions_left == 0) {
        *which = runtime.overrun;
        return false;
    }
    if (runtime.instructions_left <= amount) {
        *which = ScriptOverrun::kInstructions;
        return false;
    }
    return !past_deadline(runtime, which);
}

// The words of the error that ended the runtime's call.
void push_overrun_text(lua_State* L, const ModRuntime& runtime)
{
    switch (runtime.overrun) {
    case ScriptOverrun::kProcessorTime:
        if (runtime.frame_bounds_seconds)
            lua_pushfstring(L, "script ran too long (the mod's calls took over %f seconds in one frame)",
                            script_limits.frame_seconds);
        else
            lua_pushfstring(L, "script ran too long (over %f seconds in one call)", script_limits.seconds);
        return;
    case ScriptOverrun::kWallTime:
        if (runtime.frame_bounds_wall_seconds)
            lua_pushfstring(L,
                            "script ran too long (the mod's calls took over %f seconds of the wall clock in one frame)",
                            script_limits.frame_wall_seconds);
        else
            lua_pushfstring(L, "script ran too long (over %f seconds of the wall clock in one call)",
                            script_limits.wall_seconds);
        return;
    case ScriptOverrun::kInstructions:
        break;
    }
    if (runtime.frame_bounds_instructions)
        lua_pushfstring(L, "script ran too long (the mod's calls took over %I instructions in one frame)",
                        static_cast<lua_Integer>(script_limits.frame_instructions));
    else
        lua_pushfstring(L, "script ran too long (over %I instructions in one call)",
                        static_cast<lua_Integer>(script_limits.instructions));
}

// Marks the runtime's call as ended by `which`: from now on every instruction of the
// running coroutine raises again, so a pcall around the loop can't catch the error and go
// on, and every other coroutine of the mod raises at its next resume or count.
void overrun_mark(lua_State* L, ModRuntime* runtime, ScriptOverrun which)
{
    runtime->instructions_left = 0;
    runtime->overrun = which;
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
}

[[noreturn]] void out_of_budget(lua_State* L, ModRuntime* runtime, ScriptOverrun which)
{
    overrun_mark(L, runtime, which);
    luaL_where(L, 1);
    push_overrun_text(L, *runtime);
    lua_concat(L, 2);
    lua_error(L);
    __builtin_unreachable();
}

void frame_budget_reset(ModRuntime& runtime)
{
    runtime.frame_instructions_left = script_limits.frame_instructions;
    runtime.frame_seconds_left = script_limits.frame_seconds;
    runtime.frame_wall_seconds_left = script_limits.frame_wall_seconds;
    runtime.log_frame_lines = 0;
}

// What a call may take of each clock.
struct CallTimes {
    double seconds;
    double wall_seconds;
};

// The outermost call's budget: its own limits, or what its frame has left when less.
CallTimes frame_call_begin(ModRuntime& runtime)
{
    runtime.overrun = ScriptOverrun::kInstructions;
    runtime.frame_bounds_instructions = runtime.frame_instructions_left < script_limits.instructions;
    runtime.instructions_left = std::min(script_limits.instructions, runtime.frame_instructions_left);
    runtime.frame_bounds_seconds = runtime.frame_seconds_left < script_limits.seconds;
    runtime.frame_bounds_wall_seconds = runtime.frame_wall_seconds_left < script_limits.wall_seconds;
    return {std::min(script_limits.seconds, runtime.frame_seconds_left),
            std::min(script_limits.wall_seconds, runtime.frame_wall_seconds_left)};
}

// When a call began, on both clocks, and its first deadlines: the game's own time under it
// moved the deadlines on since.
struct CallStart {
    uint64_t instructions;
    Clock::time_point begin;
    Clock::time_point first_deadline;
    WallClock::time_point wall_begin;
    WallClock::time_point first_wall_deadline;
};

// The script's own time of a call on each clock so far: all of it but the game's.
struct OwnTime {
    std::chrono::duration<double> processor;
    std::chrono::duration<double> wall;
};
OwnTime own_time(const ModRuntime& runtime, const CallStart& start, Clock::time_point now,
                 WallClock::time_point wall_now)
{
    return {(now - start.begin) - (runtime.deadline - start.first_deadline),
            (wall_now - start.wall_begin) - (runtime.wall_deadline - start.first_wall_deadline)};
}

// Charges the frame with what the outermost call took: its instructions, and its time
// without the game's own under it.
void frame_call_end(ModRuntime& runtime, const CallStart& start)
{
    const uint64_t spent = start.instructions - std::min(start.instructions, runtime.instructions_left);
    runtime.frame_instructions_left -= std::min(spent, runtime.frame_instructions_left);
    const OwnTime own = own_time(runtime, start, Clock::now(), WallClock::now());
    runtime.frame_seconds_left -= std::max(0.0, own.processor.count());
    runtime.frame_wall_seconds_left -= std::max(0.0, own.wall.count());
}

// The running call's deadlines, set as the alarm of the clocks' reading thread; the wall
// clock's no further off than a look at the window's events: a call holding the game in
// long steps still lets the hook see the window's close.
void alarm_publish(const ModRuntime& runtime)
{
    const auto look = WallClock::now() + kLookAtTheWindowEvery;
    thread_clock_alarm_set(runtime.deadline.time_since_epoch().count(),
                           std::min(runtime.wall_deadline, look).time_since_epoch().count());
}

void budget_hook(lua_State* L, lua_Debug*)
{
    stop_asked = 0;
    ModRuntime* runtime = mod_runtime_of(L);
    const uint64_t spent = static_cast<uint64_t>(lua_gethookcount(L));
    ScriptOverrun which;
    if (!within_budget(*runtime, spent, &which))
        out_of_budget(L, runtime, which);
    runtime->instructions_left -= spent;
    // A call that holds the game for long must not hide the window's close from the quit.
    wait_poll();
    if (spent != kBudgetStep) { // the alarm, or a coroutine left at every instruction
        alarm_publish(*runtime);
        lua_sethook(L, budget_hook, LUA_MASKCOUNT, kBudgetStep);
        if (stop_asked != 0) // the alarm came while the count was set
            lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
    }
}

// The stop from outside: the clocks' reading thread saw the running call pass a deadline
// (or its time for a look at the window's events come) and signalled the script's thread,
// which runs this between two of its instructions or inside one. The next instruction of
// the running state asks the hook, which ends the call when it is past a limit: however
// long the instructions between two counts take, a call ends within about a millisecond
// and one instruction of its deadline. lua_sethook is safe in a handler.
void stop_from_outside()
{
    lua_State* L = running_state.load(std::memory_order_relaxed);
    if (L == nullptr)
        return;
    stop_asked = 1;
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
}


// The alarm and the running state as they stood when it was made; put back when it ends.
class StopScope {
public:
    explicit StopScope(lua_State* L) : outer_(script_running_swap(L)) { thread_clock_alarm_get(&alarm_cpu_, &alarm_wall_); }
    ~StopScope()
    {
        thread_clock_alarm_set(alarm_cpu_, alarm_wall_);
        running_state.store(outer_, std::memory_order_relaxed);
    }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    lua_State* outer_;
    int64_t alarm_cpu_;
    int64_t alarm_wall_;
};

#ifdef VORL_TEST_BUILD
// The test builds measure every outermost call on the real clocks, each read by a system
// call, and end the program when one ran past its limit by more than the grace: whatever
// work escaped the budget, every test and fuzz run of a script finds it.
int64_t real_ns(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// A call ends within its limit and one step; one step over the longest text takes up to
// half a second in a sanitizer's build on a busy machine.
double grace_for(double limit) { return 0.5 + limit / 10; }

const char* call_kind()
{
    switch (script_event) {
    case ScriptEvent::kStart:
        return "main.lua";
    case ScriptEvent::kFrame:
        return "a frame handler";
    case ScriptEvent::kDraw:
        return "a draw handler";
    case ScriptEvent::kMenu:
        return "a menu handler";
    case ScriptEvent::kQuit:
        return "a quit handler";
    case ScriptEvent::kHook:
    case ScriptEvent::kFrameRunningHook:
        break;
    }
    return "a hook";
}

class MeasuredCall {
public:
    explicit MeasuredCall(CallTimes limits)
        : limits_(limits), cpu_(real_ns(CLOCK_THREAD_CPUTIME_ID)), wall_(real_ns(CLOCK_MONOTONIC))
    {
    }
    // What the call took of each clock, less the game's time under it that moved its
    // deadlines on. A deadline moved back (the wall time of a call into the game charged to
    // the script's processor time) ended the call early: no time of the call's own.
    void check(const ModRuntime& runtime, const CallStart& start) const
    {
        const std::chrono::duration<double> cpu = std::chrono::nanoseconds(real_ns(CLOCK_THREAD_CPUTIME_ID) - cpu_) -
            std::max(runtime.deadline - start.first_deadline, Clock::duration::zero());
        const std::chrono::duration<double> wall = std::chrono::nanoseconds(real_ns(CLOCK_MONOTONIC) - wall_) -
            std::max(runtime.wall_deadline - start.first_wall_deadline, WallClock::duration::zero());
        say_if_over(runtime, "of the processor", cpu.count(), limits_.seconds);
        say_if_over(runtime, "of the wall clock", wall.count(), limits_.wall_seconds);
    }

private:
    static void say_if_over(const ModRuntime& runtime, const char* clock, double took, double limit)
    {
        if (took <= limit + grace_for(limit))
            return;
        vorl_log(LogLevel::kError, "vorl: a call into mod %s (%s) took %.3f s %s, over its limit of %.3f s\n",
                 runtime.name.c_str(), call_kind(), took, clock, limit);
        ZazE_Log_Flush();
        std::abort();
    }

    CallTimes limits_;
    int64_t cpu_;
    int64_t wall_;
};
#endif

} // namespace

lua_State* script_state_new(ModRuntime& runtime)
{
    runtime.lua_bytes = 0;
    frame_budget_reset(runtime);
    runtime.arena = ScriptArena::reserve(kArenaBytes);
    if (runtime.arena == nullptr)
        return nullptr;
    lua_State* L = lua_newstate(capped_alloc, &runtime);
    if (L == nullptr) {
        runtime.arena.reset();
        return nullptr;
    }
    thread_clock_alarm_handler(stop_from_outside);
    if (string_overhead == 0) {
        probing = true;
        const char probe[kProbeBytes] = {};
        lua_pushlstring(L, probe, sizeof probe);
        lua_pop(L, 1);
        probing = false;
    }
    lua_atpanic(L, panic);
    *static_cast<ModRuntime**>(lua_getextraspace(L)) = &runtime;
    script_sandbox_open(L, runtime.dir);
    vorl_table_open(L, runtime.dir);
    return L;
}

int script_pcall(lua_State* L, int nargs, int nresults)
{
    ModRuntime* runtime = mod_runtime_of(L);
    const ModCallScope running(*runtime);
    const auto outer_deadline = runtime->deadline;
    const auto outer_wall_deadline = runtime->wall_deadline;
    const bool outermost = runtime->call_depth == 0;
    if (outermost)
        thread_clock_watch();
    const CallTimes times =
        outermost ? frame_call_begin(*runtime) : CallTimes {script_limits.seconds, script_limits.wall_seconds};
    CallStart start {runtime->instructions_left, Clock::now(), {}, WallClock::now(), {}};
    runtime->deadline = start.first_deadline = start.begin + seconds_as<Clock::duration>(times.seconds);
    runtime->wall_deadline = start.first_wall_deadline =
        start.wall_begin + seconds_as<WallClock::duration>(times.wall_seconds);
    if (!outermost && !ScriptGameTime::progressed(runtime)) {
        runtime->deadline = start.first_deadline = std::min(runtime->deadline, outer_deadline);
        runtime->wall_deadline = start.first_wall_deadline = std::min(runtime->wall_deadline, outer_wall_deadline);
    }
#ifdef VORL_TEST_BUILD
    const MeasuredCall measured(times);
#endif
    if (outermost) {
        runtime->stack_base = static_cast<const char*>(__builtin_frame_address(0));
        lua_sethook(L, budget_hook, LUA_MASKCOUNT, kBudgetStep);
    }
    runtime->call_depth++;
    const int base = lua_gettop(L) - nargs - 1;
    int status;
    {
        const StopScope stop(L);
        alarm_publish(*runtime);
        status = lua_pcall(L, nargs, nresults, 0);
    }
    // Work that no count hook saw (a coroutine's, a library function's) may have taken the
    // call past a limit: it ends as an error all the same.
    ScriptOverrun which;
    if (status == LUA_OK && !within_budget(*runtime, 0, &which)) {
        lua_settop(L, base);
        overrun_mark(L, runtime, which);
        push_overrun_text(L, *runtime);
        status = LUA_ERRRUN;
    }
    if (--runtime->call_depth == 0) {
        lua_sethook(L, nullptr, 0, 0);
        frame_call_end(*runtime, start);
#ifdef VORL_TEST_BUILD
        measured.check(*runtime, start);
#endif
    } else {
        runtime->deadline = outer_deadline; // the game time around it moves it on
        runtime->wall_deadline = outer_wall_deadline;
    }
    return status;
}

ScriptClock::time_point ScriptClock::now() { return time_point(std::chrono::nanoseconds(thread_clock_cpu_ns())); }

ScriptWallClock::time_point ScriptWallClock::now()
{
    return time_point(std::chrono::nanoseconds(thread_clock_wall_ns()));
}

void script_frame_budgets_reset()
{
    for (auto& runtime : mod_runtimes)
        frame_budget_reset(*runtime);
}

bool script_frame_budget_spent(const ModRuntime& runtime)
{
    return runtime.frame_instructions_left == 0 || runtime.frame_seconds_left <= 0 ||
        runtime.frame_wall_seconds_left <= 0;
}

void script_stack_check(lua_State* L)
{
    const ModRuntime* runtime = mod_runtime_of(L);
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (runtime->call_depth > 0 && runtime->stack_base - here > kScriptStackBytes)
        luaL_error(L, "calls nested too deep");
}

void script_frame_shown() { ScriptGameTime::frame_shown(); }

ScriptGameTime::ScriptGameTime(lua_State* L)
    : runtime_(mod_runtime_of(L)), cpu_begin_(Clock::now()), wall_begin_(WallClock::now()), progress_(wall_begin_),
      picture_(wall_begin_), reads_seen_(wait_progress_count()), last_look_(wall_begin_), waits_at_begin_(wait_running()),
      outer_(innermost_game_call)
{
    innermost_game_call = this;
    wait_set_limit(within_limit);
    // The game's code runs now: its waits look at the time themselves, and no signal
    // interrupts what it waits on in the kernel.
    thread_clock_alarm_set(INT64_MAX, INT64_MAX);
}

ScriptGameTime::~ScriptGameTime()
{
    // The processor time the call took is the game's, but for the wall time since its last
    // frame of progress, which is the script's.
    const auto game_work = Clock::now() - cpu_begin_;
    const auto wall_now = WallClock::now();
    const auto scripts = script_time(wall_now) - cpu_begin_;
    runtime_->deadline += game_work - scripts;
    // Reads that went on past a picture's worth of the wall clock are the script's.
    runtime_->wall_deadline += (reads_cut_ ? picture_ : progress_) - wall_begin_;
    alarm_publish(*runtime_);
    innermost_game_call = outer_;
    if (outer_ == nullptr)
        wait_set_limit(nullptr);
}

ScriptClock::time_point ScriptGameTime::script_time(WallClock::time_point wall_now) const
{
    return cpu_begin_ + std::chrono::duration_cast<Clock::duration>(wall_now - progress_);
}

bool ScriptGameTime::has_time(WallClock::time_point wall_now) const
{
    return !reads_cut_ && script_time(wall_now) < runtime_->deadline &&
        wall_begin_ + (wall_now - progress_) < runtime_->wall_deadline;
}

void ScriptGameTime::read_went_on(WallClock::time_point now)
{
    const unsigned long reads = wait_progress_count();
    for (ScriptGameTime* call = innermost_game_call; call != nullptr; call = call->outer_) {
        call->reads_seen_ = reads;
        call->progress_ = now;
    }
}

int ScriptGameTime::within_limit()
{
    ScriptGameTime* call = innermost_game_call;
    if (call == nullptr)
        return 1;
    const auto wall_now = WallClock::now();
    if (wait_progress_count() != call->reads_seen_)
        read_went_on(wall_now);
    const auto since_last_look = wall_now - call->last_look_;
    call->last_look_ = wall_now;
    if (wall_now - call->picture_ >= seconds_as<WallClock::duration>(script_limits.wall_seconds))
        call->reads_cut_ = true;
    if (call->has_time(wall_now)) {
        call->overdue_since_ = {};
        return 1;
    }
    if (call->overdue_since_ == WallClock::time_point {}) {
        if (since_last_look < kHeldOff)
            return 0;
        call->overdue_since_ = wall_now;
    }
    return wall_now - call->overdue_since_ < kHeldOffGrace;
}

bool ScriptGameTime::progressed(const ModRuntime* runtime)
{
    // Another mod's call into the game may lie inside this mod's (hooks on one function
    // run as a chain): what counts is the innermost call of this mod's own.
    const ScriptGameTime* call = innermost_game_call;
    while (call != nullptr && call->runtime_ != runtime)
        call = call->outer_;
    return call != nullptr && call->progressed_;
}

// A picture of a wait that began inside a call is no progress of that call's (nor of the
// calls around it): a read that never ends gives the call up, loading picture or not.
void ScriptGameTime::frame_shown()
{
    const int waits = wait_running();
    const auto now = WallClock::now();
    for (ScriptGameTime* call = innermost_game_call; call != nullptr && call->waits_at_begin_ >= waits;
         call = call->outer_) {
        call->progress_ = call->picture_ = now;
        call->progressed_ = true;
    }
}

void script_game_call_end(lua_State* L) { script_budget_spend(L, 0); }

void script_budget_spend(lua_State* L, uint64_t amount)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->call_depth == 0)
        return; // no call into the mod runs (its state being set up)
    ScriptOverrun which;
    if (!within_budget(*runtime, amount, &which))
        out_of_budget(L, runtime, which);
    runtime->instructions_left -= amount;
}

void script_state_close(lua_State* L)
{
    ModRuntime* runtime = mod_runtime_of(L);
    lua_close(L);
    runtime->arena.reset();
}

// Only the script thread writes it (the handler reads): no read-modify-write needed.
lua_State* script_running_swap(lua_State* L)
{
    lua_State* outer = running_state.load(std::memory_order_relaxed);
    running_state.store(L, std::memory_order_relaxed);
    return outer;
}

std::string script_check_out_of_time()
{
    char text[128];
    std::snprintf(text, sizeof text, "not compiled: the check's compiles took over %g seconds in all",
                  script_limits.check_seconds);
    return text;
}
