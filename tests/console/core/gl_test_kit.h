// Shared by the tests that run the console layer on a real window: the GL driver kept
// mapped for the leak checker, a frame of two tiles, and a tool's output.
#pragma once

#include "console/core/core.h"
#include "console/gpu/gpu.h"
#include "console/sys/sys.h"
#include "tests/support/temp_dir.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

// Keeps the GL driver's shared objects mapped after SDL unloads them at shut-down, so
// LeakSanitizer can still name the driver's own allocations at exit (and its
// suppressions of system libraries apply). Call once a GL context exists.
inline void keep_gl_driver_loaded(void)
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name &&
                (std::strstr(name, "dri") || std::strstr(name, "gallium") || std::strstr(name, "LLVM") ||
                 std::strstr(name, "libGL")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// Drawing into and showing the 320 x 240 area at the top left of video memory, with the
// display on.
inline void put_console_envs()
{
    DRAWENV env;
    SetDefDrawEnv(&env, 0, 0, 320, 240);
    env.isbg = 1;
    PutDrawEnv(&env);
    DISPENV disp;
    SetDefDispEnv(&disp, 0, 0, 320, 240);
    PutDispEnv(&disp);
    SetDispMask(1);
}

// Starts the console layer on a real display (Xvfb, or SDL's offscreen driver without X)
// in a fresh folder, which its log file goes into, with a 320 x 240 display area cleared
// at every scene. Returns the folder; the window is there when ZazE_GetWindow() is set.
inline std::string open_console_window(int width, int height, const char* name)
{
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string dir = vorl_test::make_temp_dir(name).string();
    std::filesystem::current_path(dir);
    ZazE_Initialise("Quorvane", width, height, 0);
    if (ZazE_GetWindow())
        put_console_envs();
    return dir;
}

// Closes what open_console_window opened: no frame hook left behind, the window shut and
// its working folder removed.
inline void close_console_window(const std::string& dir)
{
    ZazE_SetFrameHook(nullptr);
    ZazE_Shutdown();
    std::error_code ec;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir, ec);
}

inline uint32_t tile_colour(int r, int g, int b)
{
    return 0x60u << 24 | uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r);
}

// An ordering table of two 320 x 120 tiles, `top` over `bottom`, built in words (at least
// 16 of them).
inline HostTag* two_tiles(uint32_t* words, uint32_t top_colour, uint32_t bottom_colour)
{
    uint8_t* top = reinterpret_cast<uint8_t*>(words);
    uint8_t* bottom = reinterpret_cast<uint8_t*>(words + 8);
    setlen(top, 3);
    setword(top, 0, top_colour);
    setword(top, 1, 0);
    setword(top, 2, 320 | 120u << 16);
    setlen(bottom, 3);
    setword(bottom, 0, bottom_colour);
    setword(bottom, 1, 120u << 16);
    setword(bottom, 2, 320 | 120u << 16);
    catPrim(top, bottom);
    termPrim(bottom);
    return reinterpret_cast<HostTag*>(top);
}

// What a shell command prints on standard output.
inline std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}
