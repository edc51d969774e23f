// Temporary pad input until the pad library lands (delete this file then): the keyboard
// map holds the default bindings and nothing is ever read into a pad.
#include "console/core/neighbours.h"

#include <SDL.h>

namespace {

int keyboard_port = 1;
int keyboard_map[16] = {
    SDL_SCANCODE_X, SDL_SCANCODE_V, SDL_SCANCODE_Z, SDL_SCANCODE_C,
    SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_RCTRL, SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE,
    SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,
};

} // namespace

void ZazE_Pad_Update(void) {}
void ZazE_Pad_ControllerAdded(int) {}
void ZazE_Pad_ControllerRemoved(int) {}
int ZazE_Pad_GetKeyboardPort(void) { return keyboard_port; }
void ZazE_Pad_SetKeyboardPort(int port) { keyboard_port = port; }
int* ZazE_Pad_KeyboardMap(void) { return keyboard_map; }
void ZazE_Pad_SetHoldBack(int) {}
int ZazE_Pad_ControllerButtonHeld(void) { return 0; }
