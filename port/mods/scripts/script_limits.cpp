// The limits of a mod's Lua state: an allocator that counts and caps its memory, and a
// count hook that ends a call running past its instruction budget. A script is
// downloaded code: an endless loop or an endless table must not hang or starve the game.
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
using WallClock = std::chrono::steady_clock;

// The script's call into the game running now.
ScriptGameTime* innermost_game_call = nullptr;

void* capped_alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    auto* runtime = static_cast<ModRuntime*>(ud);
    const size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        runtime->lua_bytes -= old;
        return nullptr;
    }
    if (nsize > old &&
        nsize - old > script_limits.memory_bytes - std::min(runtime->lua_bytes, script_limits.memory_bytes))
        return nullptr;
    void* block = std::realloc(ptr, nsize);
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

[[noreturn]] void out_of_budget(lua_State* L, ModRuntime* runtime, bool out_of_time)
{
    runtime->instructions_left = 0;
    runtime->out_of_time = out_of_time;
    // From now on every instruction raises again, so a pcall around the loop can't
    // catch the error and go on.
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
    if (out_of_time && runtime->frame_bounds_seconds)
        luaL_error(L, "script ran too long (the mod's calls took over %f seconds in one frame)",
                   script_limits.frame_seconds);
    if (out_of_time)
        luaL_error(L, "script ran too long (over %f seconds in one call)", script_limits.seconds);
    if (runtime->frame_bounds_instructions)
        luaL_error(L, "script ran too long (the mod's calls took over %I instructions in one frame)",
                   static_cast<lua_Integer>(script_limits.frame_instructions));
    luaL_error(L, "script ran too long (over %I instructions in one call)",
               static_cast<lua_Integer>(script_limits.instructions));
    __builtin_unreachable();
}

void frame_budget_reset(ModRuntime& runtime)
{
    runtime.frame_instructions_left = script_limits.frame_instructions;
    runtime.frame_seconds_left = script_limits.frame_seconds;
    runtime.log_frame_lines = 0;
}

// The outermost call's budget: its own limits, or what its frame has left when less.
// Returns its time.
double frame_call_begin(ModRuntime& runtime)
{
    runtime.out_of_time = false;
    runtime.frame_bounds_instructions = runtime.frame_instructions_left < script_limits.instructions;
    runtime.instructions_left = std::min(script_limits.instructions, runtime.frame_instructions_left);
    runtime.frame_bounds_seconds = runtime.frame_seconds_left < script_limits.seconds;
    return std::min(script_limits.seconds, runtime.frame_seconds_left);
}

// Charges the frame with what the outermost call took: its instructions, and its time
// without the game's own under it (which moved the deadline on).
void frame_call_end(ModRuntime& runtime, uint64_t instructions, Clock::time_point begin,
                    Clock::time_point first_deadline)
{
    const uint64_t spent = instructions - std::min(instructions, runtime.instructions_left);
    runtime.frame_instructions_left -= std::min(spent, runtime.frame_instructions_left);
    const auto own = (Clock::now() - begin) - (runtime.deadline - first_deadline);
    runtime.frame_seconds_left -= std::max(0.0, std::chrono::duration<double>(own).count());
}

bool past_deadline(const ModRuntime& runtime) { return Clock::now() >= runtime.deadline; }

void budget_hook(lua_State* L, lua_Debug*)
{
    ModRuntime* runtime = mod_runtime_of(L);
    const uint64_t spent = static_cast<uint64_t>(lua_gethookcount(L));
    if (runtime->instructions_left > spent && !past_deadline(*runtime)) {
        runtime->instructions_left -= spent;
        if (spent != kBudgetStep) // a coroutine left at every instruction by an earlier call
            lua_sethook(L, budget_hook, LUA_MASKCOUNT, kBudgetStep);
        return;
    }
    out_of_budget(L, runtime,
                  runtime->instructions_left == 0 ? runtime->out_of_time : runtime->instructions_left > spent);
}

} // namespace

lua_State* script_state_new(ModRuntime& runtime)
{
    runtime.lua_bytes = 0;
    frame_budget_reset(runtime);
    lua_State* L = lua_newstate(capped_alloc, &runtime);
    if (L == nullptr)
        return nullptr;
    lua_atpanic(L, panic);
    *static_cast<ModRuntime**>(lua_getextraspace(L)) = &runtime;
    script_sandbox_open(L, runtime.dir);
    vorl_table_open(L, runtime.dir);
    return L;
}

int script_pcall(lua_State* L, int nargs, int nresults)
{
    ModRuntime* runtime = mod_runtime_of(L);
    const auto outer_deadline = runtime->deadline;
    const bool outermost = runtime->call_depth == 0;
    const double seconds = outermost ? frame_call_begin(*runtime) : script_limits.seconds;
    const uint64_t instructions = runtime->instructions_left;
    const Clock::time_point begin = Clock::now();
    runtime->deadline = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point first_deadline = runtime->deadline;
    if (outermost) {
        runtime->stack_base = static_cast<const char*>(__builtin_frame_address(0));
        lua_sethook(L, budget_hook, LUA_MASKCOUNT, kBudgetStep);
    }
    runtime->call_depth++;
    const int status = lua_pcall(L, nargs, nresults, 0);
    if (--runtime->call_depth == 0) {
        lua_sethook(L, nullptr, 0, 0);
        frame_call_end(*runtime, instructions, begin, first_deadline);
    } else {
        runtime->deadline = outer_deadline; // the game time around it moves it on
    }
    return status;
}

ScriptClock::time_point ScriptClock::now()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

void script_frame_budgets_reset()
{
    for (auto& runtime : mod_runtimes)
        frame_budget_reset(*runtime);
}

bool script_frame_budget_spent(const ModRuntime& runtime)
{
    return runtime.frame_instructions_left == 0 || runtime.frame_seconds_left <= 0;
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
    : runtime_(mod_runtime_of(L)), cpu_begin_(Clock::now()), progress_(WallClock::now()),
      waits_at_begin_(wait_running()), outer_(innermost_game_call)
{
    innermost_game_call = this;
    wait_set_limit(within_limit);
}

ScriptGameTime::~ScriptGameTime()
{
    // The processor time the call took is the game's, but for the wall time since its last
    // frame of progress, which is the script's.
    const auto game_work = Clock::now() - cpu_begin_;
    const auto scripts = script_time() - cpu_begin_;
    runtime_->deadline += game_work - scripts;
    innermost_game_call = outer_;
    if (outer_ == nullptr)
        wait_set_limit(nullptr);
}

ScriptClock::time_point ScriptGameTime::script_time() const
{
    return cpu_begin_ + std::chrono::duration_cast<Clock::duration>(WallClock::now() - progress_);
}

int ScriptGameTime::within_limit()
{
    const ScriptGameTime* call = innermost_game_call;
    return call == nullptr || call->script_time() < call->runtime_->deadline;
}

// A picture of a wait that began inside a call is no progress of that call's (nor of the
// calls around it): a read that never ends gives the call up, loading picture or not.
void ScriptGameTime::frame_shown()
{
    const int waits = wait_running();
    const auto now = WallClock::now();
    for (ScriptGameTime* call = innermost_game_call; call != nullptr && call->waits_at_begin_ >= waits;
         call = call->outer_)
        call->progress_ = now;
}

void script_game_call_end(lua_State* L) { script_budget_spend(L, 0); }

void script_budget_spend(lua_State* L, uint64_t amount)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->call_depth == 0)
        return; // no call into the mod runs (its state being set up)
    if (runtime->instructions_left > amount && !past_deadline(*runtime)) {
        runtime->instructions_left -= amount;
        return;
    }
    out_of_budget(L, runtime,
                  runtime->instructions_left == 0 ? runtime->out_of_time : runtime->instructions_left > amount);
}
