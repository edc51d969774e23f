#pragma once

#include <atomic>
#include <cstdint>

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
};

inline constexpr int kGameFunctionCount = 276;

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
