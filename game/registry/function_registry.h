#pragma once

#include <atomic>
#include <cstdint>

#include "game/registry/game_function_count.gen.h"

// The registry of every game function that mods can hook, override or call by name.
// Records stand in a fixed index order: hook lists and scripts key on the index.

typedef uint64_t (*HookDispatcher)(int index, const uint64_t* words, int count);
typedef uint64_t (*GameInvoker)(void* fn, const uint64_t* words);

// What a game function reaches beyond console memory (the reach column of its table):
// host files it opens by a name it is given, the memory card, or frames of the game that
// it ends itself (the host's frame hook and overlay then run inside it).
enum GameReach : unsigned {
    kReachFiles = 1,
    kReachCard = 2,
    kReachFrames = 4,
};

// The state of the program a game function runs in (the needs column of its table): a
// script's call of it before then would run it on what does not exist yet.
enum GameNeeds : unsigned {
    kNeedsGraphics = 1, // the game's screen is set up: its ordering tables exist
    kNeedsVblank = 2, // it waits for vertical blanks, which tick once the console layer is up
};

struct GameFunctionRecord {
    const char* name;
    const char* signature;
    const char* type_code;
    unsigned arg_count;
    std::atomic<void*>* hook_slot;
    void* dispatch;
    void* implementation;
    void* hook_thunk;
    GameInvoker invoker;
    unsigned reach; // GameReach bits
    unsigned needs; // GameNeeds bits
};

extern const GameFunctionRecord g_game_functions[kGameFunctionCount];

// Null: the implementation runs. A native override, or the function's hook thunk once
// a script hooks it. Written only by the mods on the main thread, with release order.
extern std::atomic<void*> g_hook_slots[kGameFunctionCount];

// Set once by the mods before any slot points at a hook thunk.
extern std::atomic<HookDispatcher> g_hook_dispatcher;

// Test builds check, on every call of a registered function, that each pointer it is handed
// names console memory, a game variable's host copy or nothing: those are all a hook's
// script can be shown and hand back, so a buffer of the host's own would leave the hooked
// function's memory beyond the script's reach. Any other pointer is named on standard
// error and ends the run, so that no test passes while the game hands one.
void registry_check_handed(int index, int place, const void* pointer);
// Whether the pointer is one that check lets through, and whether this build checks.
extern const bool g_registry_pointer_check;
bool registry_pointer_handable(const void* pointer);

// Whether a pointer result of the function is what its table's result column says it
// returns (a block of the game heap in use, with room for what the caller reads; or
// null), for a call with these argument words. why, when given, receives the reason it is
// not. The hooks hold every script's result to this; test builds check every result.
bool registry_result_fits(int index, const uint64_t* words, uint64_t result, const char** why);
void registry_check_result(int index, const uint64_t* words, uint64_t result);
// Tests that show a walk stays inside its memory even when a result of another kind got
// past the hooks stand that result in on purpose, with this check paused meanwhile.
extern std::atomic<int> g_registry_result_check_paused;
