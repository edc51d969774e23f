// The window icon: an orb ringed by light over a clear background, drawn from a palette
// and an index grid.
#include "port/host/window_icon.h"

#include <SDL.h>

#include <cstring>

namespace {

// Nothing masks the channels, so each must stay within 0 to 255; a larger value would spill into
// the next channel's bits.
constexpr uint32_t abgr(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// Colour 0 is clear; 1 to 31 run from deep violet to pale lilac (the orb), 32 to 62 from
// dark teal to white cyan (the ring), 63 is white.
constexpr WindowIconPicture make_picture(const char* const rows[kWindowIconCells])
{
    WindowIconPicture p {};
    p.palette[0] = abgr(0, 0, 0, 0);
    // Both ramps are sized so that no channel passes 255: at i = 31 this one ends at 226, 171,
    // 227, and the next, at t = 30, ends at 218, 244, 230.
    for (uint32_t i = 1; i < 32; i++)
        p.palette[i] = abgr(40 + i * 6, 16 + i * 5, 72 + i * 5, 255);
    for (uint32_t i = 32; i < 63; i++) {
        uint32_t t = i - 32;
        p.palette[i] = abgr(8 + t * 7, 64 + t * 6, 80 + t * 5, 255);
    }
    p.palette[63] = abgr(255, 255, 255, 255);
    for (int r = 0; r < kWindowIconCells; r++) {
        for (int c = 0; c < kWindowIconCells; c++) {
            char ch = rows[r][c];
            uint8_t index = 0;
            // A character outside these ranges, '.' among them, keeps index 0 and so stays clear.
            // For example 'k' gives 11 + 10 = 21 and 'L' gives 37 + 11 = 48.
            if (ch >= '0' && ch <= '9')
                index = static_cast<uint8_t>(1 + (ch - '0'));
            else if (ch >= 'a' && ch <= 'z')
                index = static_cast<uint8_t>(11 + (ch - 'a'));
            else if (ch >= 'A' && ch <= 'Z')
                index = static_cast<uint8_t>(37 + (ch - 'A'));
            else if (ch == '#')
                index = 63;
            p.grid[r][c] = index;
        }
    }
    return p;
}

// '.' clear, '0'-'9' colours 1-10, 'a'-'z' 11-36, 'A'-'Z' 37-62, '#' 63.
constexpr const char* kRows[kWindowIconCells] = {
    "................", ".....HJLLJH.....", "...FJ......JF...", "..F..01331...F..",
    ".F..1468864..F..", ".H.146accb86.H..", "H.147cfiifc74.H.", "J.26bfk##kfb62J.",
    "J.26bfk##kfb62J.", "H.147cfiifc74.H.", ".H.146accb86.H..", ".F..1468864..F..",
    "..F..01331...F..", "...FJ......JF...", ".....HJLLJH.....", "................",
};

// Being constexpr, the picture is built at compile time, so a missing row, or one short enough to
// be read past its end, stops the build.
constexpr WindowIconPicture kPicture = make_picture(kRows);

} // namespace

const WindowIconPicture& window_icon_picture(void) { return kPicture; }

void window_icon_pixels(const WindowIconPicture& picture, uint32_t* out)
{
    for (int r = 0; r < kWindowIconSize; r++) {
        // Integer division picks the cell: pixel row 37 falls in cell row 37 / 16 = 2.
        const uint8_t* cells = picture.grid[r / kWindowIconCellSize];
        for (int c = 0; c < kWindowIconSize; c++) {
            uint8_t index = cells[c / kWindowIconCellSize];
            out[r * kWindowIconSize + c] = picture.palette[index < kWindowIconColours ? index : 0];
        }
    }
}

void window_icon_set(SDL_Window* window)
{
    if (window == nullptr)
        return;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, kWindowIconSize, kWindowIconSize, 32, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr)
        return;
    // Static because 256 x 256 x 4 bytes is 256 KiB, a lot for the stack. Calls share the buffer,
    // so two must not run at once.
    static uint32_t pixels[kWindowIconSize * kWindowIconSize];
    window_icon_pixels(kPicture, pixels);
    auto* rows = static_cast<uint8_t*>(surface->pixels);
    // Copied row by row because the surface's pitch may be wider than the 1024 bytes of pixels in
    // a row.
    for (int r = 0; r < kWindowIconSize; r++)
        std::memcpy(rows + r * surface->pitch, pixels + r * kWindowIconSize, kWindowIconSize * 4);
    SDL_SetWindowIcon(window, surface);
    // SDL keeps its own copy of the icon, so the surface can go now.
    SDL_FreeSurface(surface);
}
