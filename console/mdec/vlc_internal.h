// Code lookup table shared by the builder and the frame decoder.
#pragma once

#include <cstdint>

#define VLC_SYMBOL_END 254
#define VLC_SYMBOL_ESCAPE 255

struct VlcEntry {
    uint8_t length;  // code bits, sign not counted; 0 when no code starts here
    uint8_t symbol;  // run/level index, VLC_SYMBOL_END or VLC_SYMBOL_ESCAPE
};

// Codes of at most VLC_FAST_BITS bits (all but the rarest) are also found in a small
// table indexed by the next VLC_FAST_BITS bits, which stays in the first-level cache.
#define VLC_FAST_BITS 11

struct VlcTable {
    VlcEntry lookup[65536];
    VlcEntry fast[1 << VLC_FAST_BITS];
    uint16_t run_level[111];
    int ready;
};

extern VlcTable g_vlc;
