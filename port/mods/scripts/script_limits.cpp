// The limits of a mod's Lua state: an allocator that counts and caps its memory, and a
// count hook that ends a call running past its instruction budget. A script is
// downloaded code: an endless loop or an endless table must not hang or starve the game.
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "port/mods/scripts/script_runtime.h"

ScriptLimits script_limits;

namespace {

// Instructions between two looks at the budget.
constexpr int kBudgetStep = 10000;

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
    std::fprintf(stderr, "vorl: unprotected error in a mod script: %s\n", lua_error_text(L).c_str());
    return 0; // Lua aborts
}

[[noreturn]] void out_of_budget(lua_State* L, ModRuntime* runtime, bool out_of_time)
{
    runtime->instructions_left = 0;
    // From now on every instruction raises again, so a pcall around the loop can't
    // catch the error and go on.
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 1);
    if (out_of_time)
        luaL_error(L, "script ran too long (over %f seconds in one call)", script_limits.seconds);
    luaL_error(L, "script ran too long (over %I instructions in one call)",
               static_cast<lua_Integer>(script_limits.instructions));
    __builtin_unreachable();
}

bool past_deadline(const ModRuntime& runtime) { return std::chrono::steady_clock::now() >= runtime.deadline; }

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
    out_of_budget(L, runtime, runtime->instructions_left > spent);
}

} // namespace

lua_State* script_state_new(ModRuntime& runtime)
{
    runtime.lua_bytes = 0;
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
    runtime->deadline = std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(script_limits.seconds));
    if (runtime->call_depth++ == 0) {
        runtime->instructions_left = script_limits.instructions;
        lua_sethook(L, budget_hook, LUA_MASKCOUNT, kBudgetStep);
    }
    const int status = lua_pcall(L, nargs, nresults, 0);
    if (--runtime->call_depth == 0)
        lua_sethook(L, nullptr, 0, 0);
    else
        runtime->deadline = outer_deadline; // the game time around it moves it on
    return status;
}

ScriptGameTime::ScriptGameTime(lua_State* L)
    : runtime_(mod_runtime_of(L)), begin_(std::chrono::steady_clock::now())
{
}

ScriptGameTime::~ScriptGameTime() { runtime_->deadline += std::chrono::steady_clock::now() - begin_; }

void script_budget_spend(lua_State* L, uint64_t amount)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->call_depth == 0)
        return; // no call into the mod runs (its state being set up)
    if (runtime->instructions_left > amount && !past_deadline(*runtime)) {
        runtime->instructions_left -= amount;
        return;
    }
    out_of_budget(L, runtime, runtime->instructions_left > amount);
}
