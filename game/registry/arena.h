#pragma once

#include <cstdint>

// The console's memory as the game sees it: console address 0x80000000 + offset is
// g_arena + offset. The lower 2 MiB hold the game program and its data, loaded from the
// disc 1 executable; the upper 2 MiB are the game heap. Zero at program start.
inline constexpr uint32_t kArenaConsoleBase = 0x80000000u;
inline constexpr uint32_t kArenaSize = 0x400000u;
inline constexpr uint32_t kArenaRamSize = 0x200000u;

alignas(64) extern uint8_t g_arena[kArenaSize];
