// State shared between the files of the graphics library; not for other modules.
#pragma once

#include "console/gs/gs.h"

#include <cstdint>

struct GsScreen {
    int32_t x_res, y_res;
    int32_t offset_mode; // 4: offset in the drawing environment; 0: in the GTE
    int16_t buffer_x[2], buffer_y[2];
    uint16_t active;
    int16_t origin_x, origin_y;
    RECT clip; // relative to the active buffer
    int16_t gte_ofs_x, gte_ofs_y; // added by the 2D sorts
    uint32_t frame_counter;
    uint32_t swap_count;
    DRAWENV draw_env;
    DISPENV disp_env;
    uint32_t scenes_at_swap;
};

struct GsArena {
    uint8_t* base;
    uint64_t size;
    uint32_t console_base;
};

extern GsScreen g_gs_screen;
extern GsArena g_gs_arena;

// 1 when the whole range [p, p + bytes) lies inside the registered arena.
bool gs_in_arena(const void* p, uint64_t bytes);

// Selects a packet area for GsInitGraph when none has been selected yet.
void gs_select_first_area(void);

// 16-bit wrap-around sum, as the console's halfword arithmetic.
inline int16_t gs_add16(int a, int b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
}

inline uint32_t gs_xy(int x, int y)
{
    return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint32_t>(y) & 0xFFFFu) << 16;
}

// Prints one "libgs: " line on standard error.
void gs_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// out = (a x b) >> 12 per element, saturated to 16 bits (out may alias neither input's
// storage of a different type).
void gs_rotation_product(const int32_t a[3][3], const int32_t b[3][3], int16_t out[3][3]);
void gs_widen(const int16_t m[3][3], int32_t out[3][3]);

struct GsMatrices {
    MATRIX identity;
    MATRIX aspect; // identity with element (1,1) scaled for non-square pixels
    MATRIX world_screen;
    MATRIX light_direction; // row k: negated unit direction of flat light k
    MATRIX light_colour; // column k: colour of flat light k
    int32_t projection;
    int32_t near_clip, far_clip;
    int32_t light_mode;
};

extern GsMatrices g_gs_matrices;
uint64_t gs_isqrt(uint64_t x);
