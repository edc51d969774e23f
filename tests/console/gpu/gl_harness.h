// A real window with the OpenGL renderer for pixel tests: the GPU library drives the
// renderer through its backend table, and a scene bracket like the event pump's begins
// and ends frames. Runs under Xvfb, or with SDL's offscreen driver when there is no X
// display.
#pragma once

#include "console/gpu/gpu.h"

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    int r, g, b;
};

// A picture read from the screen target, row 0 at the top.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    Rgb at(int x, int y) const
    {
        const uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * w + x)];
        return {p[0], p[1], p[2]};
    }
    // Pixels within tolerance of c.
    int count(Rgb c, int tolerance = 0) const;
};

// Opens the window (320 x 240 times the scale unless a size is given) and starts the
// renderer at the given render scale; false (with the reason in *why) when either fails.
bool gl_start(int scale, std::string* why, int window_w = 0, int window_h = 0);
void gl_stop(void);
// Keeps the GL driver loaded until the process ends (gl_start does it), so the leak
// checker can name it.
void gl_pin_driver(void);
// Resets the GPU library: VRAM cleared, batches dropped, display on, draw and display
// environments 320 x 240 at (0, y).
void gl_reset(int display_y = 0);
// Ends the open scene as the event pump does (stores the display area, presents, swaps).
void gl_end_scene(void);
// The screen target as drawn now.
Picture gl_read_target(void);
// Scene-begin clears of the drawing area on (isbg) with colour c.
void gl_set_background(int on, Rgb c);

// Packet helpers.
inline uint32_t gl_xy(int x, int y)
{
    return static_cast<uint32_t>(x & 0xFFFF) | static_cast<uint32_t>(y & 0xFFFF) << 16;
}
inline uint32_t gl_colour(int code, Rgb c)
{
    return static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.g) << 8 |
        static_cast<uint32_t>(c.r);
}
inline uint16_t gl_pixel(int r5, int g5, int b5, int stp = 0)
{
    return static_cast<uint16_t>(r5 | g5 << 5 | b5 << 10 | stp << 15);
}
// What an untextured colour c comes out as: the white texel seen through the colour
// lookup is 248/255.
inline int gl_flat(int c) { return (c * 248 + 127) / 255; }
// A texel of 5-bit value v with the neutral colour 128 (multiplier 2 x 128/255).
inline int gl_texel(int v5)
{
    double f = (v5 << 3) * (256.0 / 255.0);
    int r = static_cast<int>(f + 0.5);
    return r > 255 ? 255 : r;
}
