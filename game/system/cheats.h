// Cheat switches the game code tests.
#pragma once

#include "game/registry/game_types.h"

// Set from the settings by the host; read on every call.
extern int cheat_open_nodes_flag;
// Every save gets the rare title.
extern int cheat_genome_flag;

// 1 when the heroine accepts every node: VORL_UNLOCK_ALL set, or the open-nodes cheat on.
s32 unlock_all_enabled(void);
