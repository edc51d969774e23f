// The game window with the console layer on a real display (Xvfb, or SDL's offscreen
// driver without X), shared by the in-between image tests and the benchmark; and two
// frames of a moving tile on a clock the test drives, which give one in-between image.
#pragma once

#include "console/core/core.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"
#include "tests/console/core/gl_test_kit.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// Starts the layer in a fresh folder (its log file goes into the working folder) and
// shows a 320 x 240 display area cleared to black at every scene. Returns the folder; the
// window is there when ZazE_GetWindow() is not null.
inline std::string smooth_open_window(int width, int height, int render_scale)
{
    std::string dir = open_console_window(width, height, "smooth");
    if (ZazE_GetWindow())
        GR_SetRenderScale(render_scale);
    return dir;
}

inline void smooth_close_window(const std::string& dir)
{
    ZazE_Shutdown();
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir, ec);
}

// A red 20 x 40 tile at (x, 40) on a black background, in one packet.
struct SmoothTile {
    uint32_t words[16] = {};
    HostTag* build(int x)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(words);
        setlen(p, 3);
        setword(p, 0, 0x60u << 24 | 255u);
        setword(p, 1, static_cast<uint32_t>(x) | 40u << 16);
        setword(p, 2, 20u | 40u << 16);
        termPrim(p);
        return reinterpret_cast<HostTag*>(p);
    }
};

// The blanks come from a clock that moves only while VSync waits, one blank at most a wait,
// so the blank between the two frames is always seen, however long a draw takes.
namespace smooth_clock {
inline constexpr uint64_t kFrequency = 1000000;
inline uint64_t now;
inline uint64_t read_now(void) { return now; }
inline uint64_t frequency(void) { return kFrequency; }
inline void sleep(uint32_t ms)
{
    now += (ms == 0 ? 1 : ms) * kFrequency / 1000;
    ZazE_Sys_IntrPass();
}
inline const ZazE_SysClock kClock = {read_now, frequency, sleep, nullptr};
} // namespace smooth_clock

// The vertical blanks on the test's clock, from 0, until smooth_clock_end.
inline void smooth_clock_begin(void)
{
    ZazE_Sys_FinaliseCore();
    smooth_clock::now = 0;
    ZazE_Sys_SetClock(&smooth_clock::kClock);
    ZazE_Sys_IntrBegin();
}

inline void smooth_clock_end(void)
{
    ZazE_Sys_SetClock(nullptr);
    ZazE_Sys_InitialiseCore();
}

// The frame with the tile at 100, then the frame at 110 drawn and waited for with VSync(2)
// before its scene ends, as the game's frame does: with smooth motion on, an in-between
// image with the tile at 105 is presented between the two.
inline void smooth_two_frames(void)
{
    static SmoothTile tile;
    DrawOTag(tile.build(100));
    DrawSync(0);
    ResetGraph(1);
    VSync(0);
    DrawOTag(tile.build(110));
    DrawSync(0);
    VSync(2);
    ResetGraph(1);
}
