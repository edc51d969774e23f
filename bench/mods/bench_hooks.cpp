// Times calls of one registered game function (heap_get_free) by each road a call can take
// and prints nanoseconds a call with the ratio against its peer (ours / peer time; 1 means
// no overhead):
//   dispatch entry, empty slot     against a call of the implementation through a pointer
//   dispatch entry, native override against a call of the override through a pointer
//   one Lua hook calling original  against a protected call of a Lua function that calls
//                                  a C function doing the same native call
// The mod lives in a temporary data folder (VORL_DATA_DIR) removed at the end.
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "bench/bench_temp.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCalls = 2000000;
constexpr int kRuns = 5;
volatile int64_t g_sink;

using FreeFn = s32 (*)(void);
FreeFn g_impl;
s32 override_fn(void) { return g_impl() + 1; }

double ns_per_call(const std::function<void()>& calls, int count)
{
    double best = 1e30;
    for (int r = 0; r < kRuns; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        calls();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best * 1e9 / count;
}

void report(const char* what, double ours, double peer)
{
    std::printf("%-34s %8.2f ns  peer %8.2f ns  ratio %.2f\n", what, ours, peer, ours / peer);
}

int call_native(lua_State* L)
{
    lua_pushinteger(L, g_impl());
    return 1;
}

} // namespace

int main()
{
    const std::string templ = bench_temp_dir("hooks");
    if (templ.empty())
        return 1;
    const fs::path data(templ);
    fs::create_directories(data / "mods" / "Bench");
    std::ofstream(data / "mods" / "Bench" / "main.lua")
        << "vorl.hook('heap_get_free', function(original) return original() end)\n";
    setenv("VORL_DATA_DIR", (data.string() + "/").c_str(), 1);

    hooks_init();
    g_impl = reinterpret_cast<FreeFn>(g_game_functions[GFN_heap_get_free].implementation);
    FreeFn volatile impl_ptr = g_impl;
    FreeFn volatile override_ptr = &override_fn;
    const int lua_calls = kCalls / 20;

    const double direct = ns_per_call(
        [&] {
            for (int i = 0; i < kCalls; i++)
                g_sink = impl_ptr();
        },
        kCalls);
    const double empty = ns_per_call(
        [] {
            for (int i = 0; i < kCalls; i++)
                g_sink = heap_get_free();
        },
        kCalls);
    report("dispatch entry, empty slot", empty, direct);

    hook_override_function("heap_get_free", reinterpret_cast<void*>(&override_fn), nullptr);
    const double override_direct = ns_per_call(
        [&] {
            for (int i = 0; i < kCalls; i++)
                g_sink = override_ptr();
        },
        kCalls);
    const double overridden = ns_per_call(
        [] {
            for (int i = 0; i < kCalls; i++)
                g_sink = heap_get_free();
        },
        kCalls);
    report("dispatch entry, native override", overridden, override_direct);
    hook_override_function("heap_get_free", reinterpret_cast<void*>(g_impl), nullptr);

    lua_State* P = luaL_newstate();
    luaL_openlibs(P);
    lua_register(P, "native", &call_native);
    luaL_dostring(P, "function hook() return native() end");
    const double lua_peer = ns_per_call(
        [&] {
            for (int i = 0; i < lua_calls; i++) {
                lua_getglobal(P, "hook");
                lua_pcall(P, 0, 1, 0);
                g_sink = lua_tointeger(P, -1);
                lua_pop(P, 1);
            }
        },
        lua_calls);
    lua_close(P);

    mods_start_scripts("");
    const double hooked = ns_per_call(
        [&] {
            for (int i = 0; i < lua_calls; i++)
                g_sink = heap_get_free();
        },
        lua_calls);
    report("one Lua hook calling original", hooked, lua_peer);

    mods_scripts_reset();
    fs::remove_all(data);
    return 0;
}
