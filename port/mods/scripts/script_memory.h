#pragma once

// The memory a script's pointer value names, and the value a script sees for a host
// pointer. Scripts never see a host address: console RAM is named by its console addresses
// (port/mods/common/console_address.h), the host copy of a game variable appears at a
// handle of its own (one window of kHostHandleStride bytes per registered variable, above
// every console address), and a game function as a number that names it and no memory.

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kHostHandleBase = uint64_t {1} << 40;
inline constexpr uint64_t kHostHandleStride = uint64_t {1} << 24;
inline constexpr uint64_t kFunctionHandleBase = uint64_t {2} << 40;

// A host address inside the console-RAM arena becomes its console address, one inside a
// variable's host copy the copy's handle; anything else (a null pointer among them)
// becomes 0, so no other host address ever reaches a script.
uint64_t host_to_console(uint64_t word);
// The same, false for a word that names neither.
bool script_value_of(uint64_t word, uint64_t* value);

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
