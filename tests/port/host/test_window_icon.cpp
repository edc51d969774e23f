// The window icon as a pure function of its palette and grid, its byte order as SDL reads
// it, and setting it on a window of SDL's offscreen driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "port/host/window_icon.h"

namespace {

// Copies the bytes in memory order, so red comes first on any machine; on a little-endian one
// 0x12, 0x34, 0x56, 0x78 reads as 0x78563412.
uint32_t packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

TEST(WindowIcon, EachCellFillsASixteenPixelBlock)
{
    WindowIconPicture p {};
    for (int i = 0; i < kWindowIconColours; i++)
        p.palette[i] = packed(uint8_t(i * 4), uint8_t(255 - i), uint8_t(i ^ 0x55), uint8_t(128 + i));
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            p.grid[r][c] = uint8_t((r * 16 + c * 5) % 64);
    p.grid[3][4] = 200; // past the palette
    std::vector<uint32_t> px(kWindowIconSize * kWindowIconSize);
    window_icon_pixels(p, px.data());
    for (int r = 0; r < kWindowIconSize; r++) {
        for (int c = 0; c < kWindowIconSize; c++) {
            // Sixteen pixels share a cell each way: pixel (50, 70) falls in cell (3, 4), whose
            // index 200 must fall back to colour 0.
            uint8_t index = p.grid[r / 16][c / 16];
            uint32_t want = index < 64 ? p.palette[index] : p.palette[0];
            ASSERT_EQ(px[r * kWindowIconSize + c], want) << r << "," << c;
        }
    }
}

TEST(WindowIcon, SdlReadsThePixelsAsRedGreenBlueAlpha)
{
    WindowIconPicture p {};
    p.palette[1] = packed(0x12, 0x34, 0x56, 0x78);
    p.grid[0][0] = 1;
    std::vector<uint32_t> px(kWindowIconSize * kWindowIconSize);
    window_icon_pixels(p, px.data());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(px.data());
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[3], 0x78);
    // ABGR8888 names the bits from the highest down, so on a little-endian machine its bytes lie
    // in memory as red, green, blue, alpha.
    SDL_PixelFormat* f = SDL_AllocFormat(SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(f, nullptr);
    uint8_t r, g, b, a;
    SDL_GetRGBA(px[0], f, &r, &g, &b, &a);
    SDL_FreeFormat(f);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
    EXPECT_EQ(a, 0x78);
}

TEST(WindowIcon, ProgramIconIsClearAroundAnOpaqueOrb)
{
    const WindowIconPicture& p = window_icon_picture();
    // The top byte is alpha on a little-endian machine, as packed lays it out.
    EXPECT_EQ(p.palette[0] >> 24, 0u);
    for (int i = 1; i < kWindowIconColours; i++)
        EXPECT_EQ(p.palette[i] >> 24, 0xFFu) << i;
    EXPECT_EQ(p.grid[0][0], 0);
    EXPECT_NE(p.grid[7][7], 0);
}

TEST(WindowIcon, SetsOnAWindowAndIgnoresNone)
{
    // Called before SDL_Init, so a null window has to be harmless even without a video driver.
    window_icon_set(nullptr);
    // SDL chooses its driver during SDL_Init, so the hint has to come first.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "no offscreen video driver: " << SDL_GetError();
    SDL_Window* w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    window_icon_set(w);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

} // namespace
