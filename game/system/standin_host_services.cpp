// Temporary home of the host's cheat flag until the start-up code that copies it from
// the settings lands (delete this file then).
#include "game/system/cheats.h"

int cheat_open_nodes_flag;
