// Code lookup table shared by the builder and the frame decoder.
#pragma once

#include <cstdint>

#define VLC_SYMBOL_END 254
#define VLC_SYMBOL_ESCAPE 255

struct VlcEntry {
    uint8_t length;  // code bits, sign not counted; 0 when no code starts here
    uint8_t symbol;  // run/level index, VLC_SYMBOL_END or VLC_SYMBOL_ESCAPE
};

struct VlcTable {
    VlcEntry lookup[65536];
    uint16_t run_level[111];
    int ready;
};

extern VlcTable g_vlc;
