// The game window with the console layer on a real display (Xvfb, or SDL's offscreen
// driver without X), shared by the in-between image test and the benchmark.
#pragma once

#include "console/core/core.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"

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
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char tmpl[] = "/tmp/vorl-smooth-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::filesystem::current_path(dir);
    ZazE_Initialise("Quorvane", width, height, 0);
    if (!ZazE_GetWindow())
        return dir;
    GR_SetRenderScale(render_scale);
    DRAWENV env;
    SetDefDrawEnv(&env, 0, 0, 320, 240);
    env.isbg = 1;
    PutDrawEnv(&env);
    DISPENV disp;
    SetDefDispEnv(&disp, 0, 0, 320, 240);
    PutDispEnv(&disp);
    SetDispMask(1);
    return dir;
}

inline void smooth_close_window(const std::string& dir)
{
    ZazE_Shutdown();
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir, ec);
}
