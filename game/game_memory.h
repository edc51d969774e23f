// Typed access to the game variables that live in console memory.
#pragma once

#include <cstdint>

#include "game/registry/arena.h"

// The variable at a console address of the game's own (a VAR_ constant, never an address
// read from data: those go through arena_host_ptr).
template <typename T>
inline T& game_var(uint32_t address)
{
    return *reinterpret_cast<T*>(arena_at(address));
}

template <typename T>
inline T* game_ptr(uint32_t address)
{
    return reinterpret_cast<T*>(arena_at(address));
}
