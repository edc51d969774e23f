// How a log line names where a host pointer points: never by its host address, which
// tells a reader nothing of the game and a script where the program lies in memory.
#pragma once

// "at 0x80123456", the console address, for a pointer into the arena; "in host memory"
// for any other.
struct ArenaPlace {
    char text[24];
};
ArenaPlace arena_place(const void* p);
