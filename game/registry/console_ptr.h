#pragma once

#include <cstdint>

#include "game/registry/arena.h"

// Turns a console address that came from data (a disc table, a model, a mod) into a host
// pointer, or null when the range [address, address + length) is not inside the arena.
// Game code uses this wherever an address is not one of its own constants.
inline uint8_t* arena_host_ptr(uint32_t address, uint32_t length)
{
    return arena_holds(address, length) ? arena_at(address) : nullptr;
}
