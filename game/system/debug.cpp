// The game's debug output and its leftover debug hooks: the console build printed to a
// development link that does not exist here.
#include "game/system/debug.h"

#include "game/registry/game_impls.gen.h"

void debug_printf(const char*, ...) {}

void debug_log_open_impl(char*) {}

void func_800395E8_impl(void) {}

void func_800395F0_impl(void) {}
