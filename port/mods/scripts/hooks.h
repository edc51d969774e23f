#pragma once

// Hook tables of the registered game functions: native overrides, Lua hooks that run newest
// first, the dispatcher every hook thunk calls, and the registries' name maps. What a
// script's pointer names is script_memory.h's.

#include <cstddef>
#include <cstdint>

#include "port/mods/mods.h"
#include "port/mods/scripts/script_memory.h"
#include "port/mods/scripts/script_runtime.h"

struct lua_State;

// One running hook level, kept as a Lua userdata of the hooked mod's state and bound to
// the `original` function handed to that hook.
struct CallContext {
    uint32_t function_index;
    int32_t next_level; // hook-list position below this hook, -1 for none
    int32_t count;
    uint64_t words[16];
    uint8_t original_called;
    // Set when the hook returns: its argument words may name memory freed since, so a
    // kept `original` must not run them.
    uint8_t finished;
    uint64_t result; // what `original` last returned, 0 before
    // The count original's caller reads its result by (a pointer result's size_at), as
    // original left it: a hook that fails afterwards leaves its caller that count.
    int32_t size_after_original;
    uint8_t size_recorded;
};

inline constexpr int kHookWordCapacity = 16;

// How many hooks one mod may put on one game function: each runs on every call, and a
// hook that calls original nests one level deeper.
inline constexpr int kHooksPerFunctionPerMod = 64;
// A script's calls into game code (vorl.call, a hook's original) nest at most this deep
// on the C stack, and each finds at least this many bytes of the game's stack in console
// memory (arena_stack.h) left for the locals of what it runs.
inline constexpr int kGameCallDepth = 32;
inline constexpr size_t kGameCallStackRoom = 256;

// A script's call into game code, counted while it runs. Its constructor raises the
// script's Lua error when the call would nest too deep or the game's stack is too full:
// running out is the script's error, never the end of the program. Main thread only.
class GameCallDepth {
public:
    GameCallDepth(lua_State* L, const char* function);
    ~GameCallDepth();
    GameCallDepth(const GameCallDepth&) = delete;
    GameCallDepth& operator=(const GameCallDepth&) = delete;
};

// One-time set-up of the hook machinery; later calls do nothing.
void hooks_init();
// The generic dispatcher every hook thunk calls: the registered function's index, its
// argument words (at most 16 are used) and their count; returns the result word.
uint64_t hook_dispatch(int function_index, const uint64_t* args, int count);

// Registry index 0..275 of the game function with exactly that name, or -1.
int game_function_index(const char* name);
// Registry index of the game variable with exactly that name, or -1.
int game_variable_index(const char* name);

// Replaces the implementation that runs below every Lua hook; previous (may be null)
// first receives the one that was current. 0, or -1 for an unknown name or a null fn.
int hook_override_function(const char* name, void* fn, void** previous);
// The same without running hooks_init: for callers that know it has run.
int hook_override_function_noinit(const char* name, void* fn, void** previous);

// Appends a Lua hook owned by runtime (the function at ref in its registry) to a
// function's list and points its slot at the hook thunk. Main thread only.
void hook_add(int function_index, ModRuntime* runtime, int32_t ref);
// How many hooks the mod has put on the function.
int hook_count_of(int function_index, const ModRuntime* runtime);

// Runs one function's hook chain from list position level downward.
uint64_t hook_run(int function_index, int level, const uint64_t* words, int count);
// The C function behind `original` (its one upvalue is the CallContext).
int hook_original(lua_State* L);

// The function's current implementation (the registry's, or the last override).
void* hook_current_impl(int function_index);
// How many Lua hooks a function has, disabled ones included.
int hook_count(int function_index);

// Forgets every hook and override and empties the slots (for a fresh start).
void hooks_reset();
