// The game's window with the F1 menu open and its volume moved, ended one of the ways a
// player or a run ends it, while an exit handler behind the game's own never comes back
// (a mod's quit handler stuck in one step). The test runs it once per way.
#include "base/wait.h"
#include "console/core/core.h"
#include "console/core/events.h"
#include "port/diagnostics/diagnostics.h"
#include "port/overlay/overlay.h"
#include "port/program/hooks.h"
#include "port/settings/settings.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGraceMs = 300;
volatile unsigned long g_spins = 0;

[[noreturn]] void stuck_quit_handler()
{
    for (;;)
        g_spins = g_spins + 1;
}

void end_the_way(const char* way)
{
    if (std::strcmp(way, "quit-game") == 0) {
        settings_apply(kApplyQuit);
    } else if (std::strcmp(way, "exit-frame") == 0) {
        setenv("VORL_EXIT_FRAME", "5", 1);
        diagnostics_read_environment();
        diagnostics_exit_frame(5);
    } else if (std::strcmp(way, "sigterm") == 0) {
        std::raise(SIGTERM);
        ZazE_PollEvents();
    } else if (std::strcmp(way, "close") == 0) {
        SDL_Event event {};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = SDL_GetWindowID(ZazE_GetWindow());
        SDL_PushEvent(&event);
        ZazE_PollEvents();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quit_paths_helper WAY VOLUME\n");
        return 2;
    }
    std::vector<std::string> findings;
    settings_load(&g_settings, findings);
    ZazE_Initialise("Quorvane", 320, 240, 0);
    if (!ZazE_GetWindow()) {
        std::fprintf(stderr, "no window\n");
        return 2;
    }
    wait_quit_set_grace_ms(kGraceMs);
    wait_quit_signals_install();
    // Registered before the game's handlers, so run after them, as the mods' quit is.
    std::atexit(stuck_quit_handler);
    overlay_attach(&g_settings, settings_apply);
    exit_handlers_install();
    menu_set_open(true);
    // What the volume slider does: the menu edits the record in place.
    g_settings.volume = std::atoi(argv[2]);
    end_the_way(argv[1]);
    std::fprintf(stderr, "the way out %s returned\n", argv[1]);
    return 3;
}
