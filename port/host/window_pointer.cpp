/*
 * Follows the pointer through window events: motion and button events set its place, while leaving
 * clears only the flag, so the old coordinates remain and over() must be checked first.
 */
#include "port/host/window_pointer.h"

#include <SDL.h>

void WindowPointer::take(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_MOUSEMOTION:
        over_ = true;
        x_ = float(event.motion.x);
        y_ = float(event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        over_ = true;
        x_ = float(event.button.x);
        y_ = float(event.button.y);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE)
            over_ = false;
        break;
    default: break;
    }
}
