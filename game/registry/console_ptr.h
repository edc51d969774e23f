#pragma once

#include <cstdint>

#include "game/registry/arena.h"

// Turns a console address that came from data (a disc table, a model, a mod) into a host
// pointer, or null when the range [address, address + length) is not inside the arena.
// Game code uses this wherever an address is not one of its own constants.
inline uint8_t* arena_host_ptr(uint32_t address, uint32_t length)
{
    constexpr uint32_t kBase = 0x80000000u;
    constexpr uint64_t kSize = 0x400000u;
    if (address < kBase || uint64_t{address - kBase} + length > kSize)
        return nullptr;
    return g_arena + (address - kBase);
}
