// The game's linear congruential random numbers.
#include "game/system/random.h"

#include <cstdint>

static uint32_t s_seed;

s32 game_rand(void)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return static_cast<s32>((s_seed >> 16) & 0x7FFF);
}

void game_srand(s32 seed) { s_seed = static_cast<uint32_t>(seed); }
