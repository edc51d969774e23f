// The clock that paced loops (the vertical-blank thread, the CD drive's thread) read, so
// that tests can put a fake clock in place of SDL's performance counter and SDL_Delay.
#pragma once

#include <cstdint>

struct ZazE_SysClock {
    uint64_t (*now)(void);
    uint64_t (*frequency)(void);
    void (*sleep_ms)(uint32_t ms);
    // Sleeps until now() reads `due` or later; loops that have it sleep to their deadline
    // in one step instead of whole milliseconds. May be null.
    void (*sleep_until)(uint64_t due);
};
