// The unlock-all test of the node picker.
#include "game/system/cheats.h"
#include "base/env.h"

#include <cstdlib>

int cheat_genome_flag;
int cheat_open_nodes_flag;

// -1 until the environment was read, then 0 or 1: the variable is fixed for the run,
// while the settings cheat may change at any time through the overlay.
static int s_unlock_env = -1;

s32 unlock_all_enabled(void)
{
    if (s_unlock_env < 0)
        s_unlock_env = env_on("VORL_UNLOCK_ALL") ? 1 : 0;
    return (s_unlock_env || cheat_open_nodes_flag) ? 1 : 0;
}
