// The game window with the console layer on a real display (Xvfb, or SDL's offscreen
// driver without X), shared by the in-between image test and the benchmark.
#pragma once

#include "console/core/core.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"
#include "tests/console/core/gl_test_kit.h"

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
