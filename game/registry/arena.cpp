#include "game/registry/arena.h"

// Static storage: zero before main runs, and game code reaches it with direct addressing.
alignas(64) uint8_t g_arena[kArenaSize];
