// Code lookup table shared by the builder and the frame decoder.
#pragma once

#include <cstdint>

#define VLC_SYMBOL_END 254
#define VLC_SYMBOL_ESCAPE 255

struct VlcEntry {
    uint8_t length; // code bits, sign not counted; 0 when no code starts here
    uint8_t symbol; // run/level index, VLC_SYMBOL_END or VLC_SYMBOL_ESCAPE
};

// The common codes, with their sign bit, are also found in a small table indexed by the
// next VLC_FAST_BITS bits, which stays in the first-level cache and gives the finished
// run-length code; escapes and the rare long codes go through the full table.
#define VLC_FAST_BITS 11
#define VLC_FAST_COEFFICIENT 0
#define VLC_FAST_END 1
#define VLC_FAST_SLOW 2

// The length comes first: in the low byte it serves as the shift count as loaded, one step
// less on the path from one code to the next.
struct VlcFastEntry {
    uint8_t length; // bits to consume, sign included
    uint8_t kind; // VLC_FAST_*
    uint16_t code; // run-length code to write
};

struct VlcTable {
    VlcEntry lookup[65536];
    VlcFastEntry fast[1 << VLC_FAST_BITS];
    uint16_t run_level[111];
    int ready;
};

extern VlcTable g_vlc;
