#pragma once

#include <cstdint>

// The console's memory as the game sees it: console address 0x80000000 + offset is
// g_arena + offset. The lower 2 MiB hold the game program and its data, loaded from the
// disc 1 executable; the upper 2 MiB are the game heap. Zero at program start.
inline constexpr uint32_t kArenaConsoleBase = 0x80000000u;
inline constexpr uint32_t kArenaSize = 0x400000u;
inline constexpr uint32_t kArenaRamSize = 0x200000u;

alignas(64) extern uint8_t g_arena[kArenaSize];

// Bytes right after the arena whose pages fault on access (see arena.cpp).
inline constexpr uint32_t kArenaGuardSize = 0x100000u;

// Console addresses and host pointers, translated in one place.
// The host byte of a console address, unchecked: for the game's own constants and for
// addresses already checked with arena_holds.
inline uint8_t* arena_at(uint32_t address) { return g_arena + (address - kArenaConsoleBase); }

// Whether the console range [address, address + length) lies inside the arena.
inline bool arena_holds(uint32_t address, uint64_t length)
{
    return address >= kArenaConsoleBase && uint64_t {address - kArenaConsoleBase} + length <= kArenaSize;
}

// The console address of a host pointer into the arena.
inline uint32_t arena_console_address(const uint8_t* host)
{
    return kArenaConsoleBase + static_cast<uint32_t>(host - g_arena);
}
