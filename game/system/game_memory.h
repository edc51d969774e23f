// Typed access to the game variables that live in console memory.
#pragma once

#include <cstdint>

#include "base/int_wrap.h"
#include "game/registry/arena.h"

// The variable at a console address of the game's own (a VAR_ constant, never an address
// read from data: those go through arena_host_ptr).
template <typename T> inline T& game_var(uint32_t address) { return *reinterpret_cast<T*>(arena_at(address)); }

template <typename T> inline T* game_ptr(uint32_t address) { return reinterpret_cast<T*>(arena_at(address)); }

// How many of size bytes from p lie before the arena's end: a block inside the arena that
// a hook handed over may sit just below it while its length comes from data. Memory
// outside the arena keeps size.
inline uint32_t arena_bounded_size(const void* p, uint32_t size)
{
    return static_cast<uint32_t>(arena_items_within(p, size, 1));
}

// Adds to a signed word kept in console memory as the console's add does: a script may
// have left it at either end of its range, and the sum wraps. Returns the new value.
inline int32_t console_add(int32_t& word, int64_t amount) { return word = base_wrap32(int64_t {word} + amount); }
