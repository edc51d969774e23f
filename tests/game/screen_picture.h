// A screenshot of the game window read back as the 320 x 240 screen it shows, so the GL
// tests ask for colours at screen points whatever size the window had.
#pragma once

#include <SDL.h>

#include "console/core/events.h"

#include <cstdint>
#include <string>

struct ScreenPicture {
    SDL_Surface* surface = nullptr;

    explicit ScreenPicture(const std::string& bmp)
    {
        if (SDL_Surface* loaded = SDL_LoadBMP(bmp.c_str())) {
            surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(loaded);
        }
    }
    ~ScreenPicture()
    {
        if (surface)
            SDL_FreeSurface(surface);
    }
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    // The pixel (red, green, blue, alpha) under point (x, y) of the screen.
    const uint8_t* pixel(int x, int y) const
    {
        const int px = (2 * x + 1) * surface->w / 640, py = (2 * y + 1) * surface->h / 480;
        return static_cast<const uint8_t*>(surface->pixels) + py * surface->pitch + 4 * px;
    }
    // Its colour as 0xBBGGRR.
    uint32_t colour(int x, int y) const
    {
        const uint8_t* p = pixel(x, y);
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    }
    // Brighter than `threshold` (the sum of the three channels).
    bool lit(int x, int y, int threshold) const
    {
        const uint8_t* p = pixel(x, y);
        return p[0] + p[1] + p[2] > threshold;
    }
};

// The window's next presented frame kept as a BMP: with `capture_next_frame` as the frame
// hook (ZazE_SetFrameHook), the frame presented after `path` is set is saved there and
// counted in `saved`.
struct FrameCapture {
    std::string path; // where the next presented frame goes, when set
    int saved = 0;
};
inline FrameCapture g_frame_capture;

inline void capture_next_frame(void)
{
    if (g_frame_capture.path.empty())
        return;
    if (ZazE_SaveWindowImage(g_frame_capture.path.c_str()) == 0)
        ++g_frame_capture.saved;
    g_frame_capture.path.clear();
}
