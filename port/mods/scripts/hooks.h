#pragma once

// Hook tables of the registered game functions: native overrides, Lua hooks that run newest
// first, the dispatcher every hook thunk calls, and the pointer rules between scripts
// (console addresses) and game functions (host pointers).

#include <cstddef>
#include <cstdint>

#include "port/mods/mods.h"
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
};

inline constexpr int kHookWordCapacity = 16;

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

// Runs one function's hook chain from list position level downward.
uint64_t hook_run(int function_index, int level, const uint64_t* words, int count);
// The C function behind `original` (its one upvalue is the CallContext).
int hook_original(lua_State* L);

// Scripts never see a host address: the host copy of a game variable appears at a handle
// of its own (one window of kHostHandleStride bytes per registered variable, above every
// console address), a game function as a number that names it and no memory.
inline constexpr uint64_t kHostHandleBase = uint64_t {1} << 40;
inline constexpr uint64_t kHostHandleStride = uint64_t {1} << 24;
inline constexpr uint64_t kFunctionHandleBase = uint64_t {2} << 40;

// A host address inside the console-RAM arena becomes its console address, one inside a
// variable's host copy the copy's handle; anything else comes back unchanged.
uint64_t host_to_console(uint64_t word);
// A script's pointer value (a console address or a handle into a host copy) as a host
// address; false when the value names neither.
bool script_to_host(int64_t value, uint64_t* host);
// The memory a script's value names: a byte of the console-RAM arena, or one of a host
// copy as scripts see it (port/mods/common/host_pointers.h), which game functions see as the host
// byte behind it.
struct ScriptMemory {
    uint8_t* host; // the byte a game function handed the value uses
    size_t room; // host bytes from there to the region's end (the arena's, or the copy's)
    int variable; // the host copy's variable, -1 for the arena
    size_t offset; // in the host copy as scripts see it
    size_t seen_room; // bytes scripts see from there to the region's end
};
// False when the value names neither.
bool script_memory_resolve(int64_t value, ScriptMemory* out);
// Its host byte and room alone.
bool script_memory_at(int64_t value, uint8_t** host, size_t* room);

// The function's current implementation (the registry's, or the last override).
void* hook_current_impl(int function_index);
// How many Lua hooks a function has, disabled ones included.
int hook_count(int function_index);

// Forgets every hook and override and empties the slots (for a fresh start).
void hooks_reset();
