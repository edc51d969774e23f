// The game window's icon: a 16 x 16 grid of palette indices, each cell drawn as a 16 x 16
// block of one colour.
#pragma once

#include <cstdint>

struct SDL_Window;

inline constexpr int kWindowIconCells = 16;
inline constexpr int kWindowIconCellSize = 16;
inline constexpr int kWindowIconSize = kWindowIconCells * kWindowIconCellSize;
inline constexpr int kWindowIconColours = 64;

// Colours are packed as SDL's ABGR8888: bytes R, G, B, A in memory on any host.
struct WindowIconPicture {
    uint32_t palette[kWindowIconColours];
    uint8_t grid[kWindowIconCells][kWindowIconCells];
};

// The program's own icon.
const WindowIconPicture& window_icon_picture(void);

// Pixel (r, c) = palette[grid[r / 16][c / 16]]; out holds 256 x 256 packed pixels, rows
// top to bottom. An index past the palette takes colour 0.
void window_icon_pixels(const WindowIconPicture& picture, uint32_t* out);

// Builds the icon and sets it on the window; nothing without a window.
void window_icon_set(SDL_Window* window);
