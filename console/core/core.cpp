// Start-up and shut-down of the console layer.
#include "console/core/core.h"

#include "base/log.h"
#include "base/wait.h"
#include "console/core/events.h"
#include "console/gpu/renderer.h"
#include "console/pad/pad.h"
#include "console/core/vsync.h"
#include "base/env.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The layer's start and end hooks; nothing needs them yet.
void start_hook(void) {}
void end_hook(void) {}

void close_window_and_sdl(void)
{
    ZazE_Sys_FinaliseCore();
    // The context goes first: destroying the last OpenGL window unloads SDL's GL driver,
    // after which deleting the context does nothing and the driver keeps it to the end.
    GR_Shutdown();
    SDL_DestroyWindow(ZazE_GetWindow());
    ZazE_SetWindow(nullptr);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_Quit();
    end_hook();
}

// The player asked to quit: the window goes at once; the interrupts, sound and pads stop
// as on any end, but the graphics driver's and the display's teardown, which takes
// seconds on some drivers, is left to the process's end, which frees all of it. The
// window is only ever desktop-sized fullscreen, so no video mode waits to be restored.
void leave_on_quit(void)
{
    SDL_HideWindow(ZazE_GetWindow());
    ZazE_Sys_FinaliseCore();
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);
    end_hook();
    ZazE_Log_Finalise();
}

SDL_threadID main_thread = 0;
// Set once the connection to the X display broke: SDL's video teardown would then wait
// for the server's answer for ever.
volatile bool display_lost = false;

// The waits that show no frame look here for the player's close, on the thread that owns
// the window; the events stay queued for the pump.
void look_for_close(void)
{
    if (SDL_ThreadID() != main_thread || !ZazE_GetWindow())
        return;
    SDL_PumpEvents();
    SDL_Event events[16];
    if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0)
        wait_quit_request();
    const int n = SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; i++)
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE)
            wait_quit_request();
}

// Xlib's answer to a broken connection is to exit; the exit handlers then must leave
// the display alone.
int on_display_lost(void*)
{
    display_lost = true;
    vorl_log(LogLevel::kError, "[Zaz-E] the connection to the display broke; ending\n");
    wait_quit_exit(1);
}

// SDL opens Xlib itself; its handle is taken only when it is loaded already.
void watch_display(void)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler")))
        set(on_display_lost);
    dlclose(x11);
}

// After a failed start the layer stops at once. Window, thread and SDL exist to be torn
// down only when the window was made; the log is closed in every case, so a failed
// start still leaves a complete log.
void clean_up_failed_start(void)
{
    if (ZazE_GetWindow())
        close_window_and_sdl();
    ZazE_Log_Finalise();
}

bool bring_up(const char* title, int width, int height, int fullscreen)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        ZazE_Log_At("ZazE_Initialise", "Failed to initialise SDL\n");
        return false;
    }
    char why[256];
    if (ZazE_VideoDriverUnasked(why, sizeof why)) {
        ZazE_Log_At("ZazE_Initialise", "%s\n", why);
        SDL_Quit();
        return false;
    }
    if (!GR_InitialiseRender(title, width, height, fullscreen) || !ZazE_GetWindow()) {
        ZazE_Log_At("ZazE_Initialise", "Failed to Intialise Window\n");
        return false;
    }
    if (!ZazE_Sys_InitialiseCore()) {
        ZazE_Log_At("ZazE_Initialise", "Failed to Intialise Zaz-E Core.\n");
        return false;
    }
    if (!GR_InitialisePSX()) {
        ZazE_Log_At("ZazE_Initialise", "Failed to Intialise PSX.\n");
        return false;
    }
    return true;
}

} // namespace

namespace {

constexpr const char kNoDisplay[] = "no display to open a window on; set DISPLAY or WAYLAND_DISPLAY "
                                    "(SDL_VIDEODRIVER=offscreen runs without one, unseen)";

bool env_empty(const char* name)
{
    const char* value = env_text(name);
    return !value || !*value;
}

} // namespace

bool ZazE_NoDisplayNamed(char* why, size_t size)
{
    if (!env_empty("SDL_VIDEODRIVER") || !env_empty("DISPLAY") || !env_empty("WAYLAND_DISPLAY"))
        return false;
    // A Wayland client without WAYLAND_DISPLAY tries "wayland-0" in this folder.
    const char* runtime = env_text("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    std::snprintf(why, size, "%s", kNoDisplay);
    return true;
}

bool ZazE_VideoDriverUnasked(char* why, size_t size)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    const char* asked = env_text("SDL_VIDEODRIVER");
    if (asked && strcasestr(asked, driver))
        return false;
    // SDL keeps no reason of its own for a display that did not answer: the variable is set,
    // so its server is down or turned the connection away.
    const char* x11 = env_text("DISPLAY");
    const char* wayland = env_text("WAYLAND_DISPLAY");
    if (x11 && *x11)
        std::snprintf(why, size, "no window can open: the X server of display %s (DISPLAY) refused the connection", x11);
    else if (wayland && *wayland)
        std::snprintf(why, size,
                      "no window can open: the Wayland server of display %s (WAYLAND_DISPLAY) refused the connection",
                      wayland);
    else
        std::snprintf(why, size, "%s", kNoDisplay);
    return true;
}

void ZazE_Initialise(const char* title, int width, int height, int fullscreen)
{
    ZazE_SetTitle(title);
    start_hook();
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] Initialising Zaz-E %d.%d\n", ZAZE_VERSION_MAJOR, ZAZE_VERSION_MINOR);
    ZazE_Log("[Zaz-E] Build date: %s:%s\n", __DATE__, __TIME__);

    if (!bring_up(title, width, height, fullscreen)) {
        clean_up_failed_start();
        return;
    }

    main_thread = SDL_ThreadID();
    wait_set_poll(look_for_close);
    watch_display();
    ZazE_InstallSceneBracket();
    ZazE_Pad_SetDefaultMaps();
    ZazE_Pad_InitSystem();

    static bool exit_handler_registered = false;
    if (!exit_handler_registered) {
        std::atexit(ZazE_Shutdown);
        exit_handler_registered = true;
    }
    SDL_ShowCursor(SDL_DISABLE);
}

void ZazE_Shutdown(void)
{
    if (!ZazE_GetWindow())
        return;
    wait_set_poll(nullptr);
    if (display_lost) {
        ZazE_Sys_FinaliseCore();
        ZazE_Log_Finalise();
        return;
    }
    if (ZazE_Sys_OnInterruptThread()) {
        // Called from the vertical-blank callback: the window and its GL context belong
        // to the main thread, which may be drawing right now. Stop the interrupts without
        // waiting for this thread itself and leave the window to the process's end.
        ZazE_Sys_FinaliseCore();
        return;
    }
    if (wait_quit_requested()) {
        leave_on_quit();
        return;
    }
    close_window_and_sdl();
    ZazE_Log_Finalise();
}
