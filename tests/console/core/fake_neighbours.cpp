#include "tests/console/core/fake_neighbours.h"

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/gpu/renderer.h"
#include "console/smooth/smooth.h"
#include "console/pad/pad.h"

#include <SDL.h>

FakeNeighbours& fake_neighbours()
{
    static FakeNeighbours fake;
    return fake;
}

int GR_InitialiseRender(const char* title, int width, int height, int)
{
    fake_neighbours().calls.push_back("GR_InitialiseRender");
    if (fake_neighbours().render_makes_window) {
        // The dummy video driver makes windows without any display.
        ZazE_SetWindow(SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_HIDDEN));
        fake_neighbours().window_id = ZazE_GetWindow() ? SDL_GetWindowID(ZazE_GetWindow()) : 0;
    }
    return fake_neighbours().render_result;
}

int GR_InitialisePSX(void)
{
    fake_neighbours().calls.push_back("GR_InitialisePSX");
    return fake_neighbours().psx_result;
}

void GR_Shutdown(void)
{
    fake_neighbours().calls.push_back("GR_Shutdown");
    // SDL itself says whether the window still exists: the layer's pointer to it may
    // outlive it. By its number, which a destroyed window no longer answers to.
    const uint32_t id = fake_neighbours().window_id;
    fake_neighbours().window_at_shutdown.push_back(id != 0 && SDL_GetWindowFromID(id) != nullptr);
}

void ZazE_Pad_SetDefaultMaps(void) { fake_neighbours().calls.push_back("ZazE_Pad_SetDefaultMaps"); }

int ZazE_Pad_InitSystem(void)
{
    fake_neighbours().calls.push_back("ZazE_Pad_InitSystem");
    return 1;
}

int vorl_smooth_draw_between(float t)
{
    fake_neighbours().fractions.push_back(t);
    return 1;
}

void ZazE_InstallSceneBracket(void) { fake_neighbours().calls.push_back("ZazE_InstallSceneBracket"); }
