// The game's random numbers.
#pragma once

#include "game/registry/game_types.h"

s32 game_rand(void);
void game_srand(s32 seed);
