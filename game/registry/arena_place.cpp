/*
 * Builds the log text by value and lets arena_room decide, so a pointer just past the arena's end
 * counts as host memory.
 */
#include "game/registry/arena_place.h"

#include <cstdio>

#include "game/registry/arena.h"

ArenaPlace arena_place(const void* p)
{
    ArenaPlace place {};
    if (arena_room(p) > 0)
        std::snprintf(place.text, sizeof place.text, "at 0x%08X",
                      arena_console_address(static_cast<const uint8_t*>(p)));
    else
        std::snprintf(place.text, sizeof place.text, "in host memory");
    return place;
}
