// Temporary renderer until the OpenGL renderer lands (delete this file then): a plain
// window without a GL context, so the layer starts and the game loop can run.
#include "console/core/core.h"
#include "console/core/log.h"
#include "console/core/neighbours.h"

int GR_InitialiseRender(const char* title, int width, int height, int fullscreen)
{
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen || width <= 0 || height <= 0)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
        width > 0 ? width : 640, height > 0 ? height : 480, flags);
    if (!window) {
        ZazE_Log_Error("[Zaz-E] [%s] - Failed to initialise SDL window!\n", "GR_InitialiseGLContext");
        return 0;
    }
    ZazE_SetWindow(window);
    return 1;
}

int GR_InitialisePSX(void) { return 1; }

void GR_Shutdown(void) {}
