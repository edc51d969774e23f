// Typed access to the game variables that live in console memory.
#pragma once

#include <cstdint>

#include "base/int_wrap.h"
#include "game/registry/arena.h"

// The variable at a console address of the game's own (a VAR_ constant, never an address
// read from data: those go through arena_host_ptr).
template <typename T> inline T& game_var(uint32_t address) { return *reinterpret_cast<T*>(arena_at(address)); }

template <typename T> inline T* game_ptr(uint32_t address) { return reinterpret_cast<T*>(arena_at(address)); }

// The room behind a pointer: bytes from p to the end of the memory it lies in. A heap
// block in use bounds a pointer into its payload, the arena bounds any other pointer into
// it, and a game variable's host copy bounds a pointer into the copy. Null and a pointer
// into memory of no known size have no room. Lengths that come from console memory, a
// hook's result or a script may be anything, so every walk whose length comes from there
// goes no further than this.
uint64_t memory_room(const void* p);

// size, cut to the room behind p.
inline uint32_t memory_bounded_size(const void* p, uint64_t size)
{
    const uint64_t room = memory_room(p);
    return static_cast<uint32_t>(size < room ? size : room);
}

// How many of count items of stride bytes from p lie within the room behind p.
inline uint64_t memory_items_within(const void* p, uint64_t count, uint64_t stride)
{
    if (stride == 0)
        return 0;
    const uint64_t fit = memory_room(p) / stride;
    return count < fit ? count : fit;
}

// Whether n bytes from p lie in console memory (the arena), within the room behind p.
inline bool console_memory_holds(const void* p, uint64_t n) { return arena_room(p) > 0 && memory_room(p) >= n; }

// A pointer read together with the size that goes with it (a function's result and its
// out-size), the size cut to the pointer's room: what a caller may walk.
template <typename T> struct SizedMemory {
    T* data;
    uint32_t size;
};
template <typename T> inline SizedMemory<T> memory_sized(T* data, int64_t size)
{
    return {data, size > 0 ? memory_bounded_size(data, static_cast<uint64_t>(size)) : 0};
}

// Adds to a signed word kept in console memory as the console's add does: a script may
// have left it at either end of its range, and the sum wraps. Returns the new value.
inline int32_t console_add(int32_t& word, int64_t amount) { return word = base_wrap32(int64_t {word} + amount); }
