// Names of keys and controller inputs, as the key binding settings spell them.
#include "console/core/core.h"

namespace {

constexpr int kAxisFlag = 0x4000;
// Contains the 0x4000 bit too, so testing that bit finds an axis of either direction, and 0x8000
// alone tells the negative half.
constexpr int kNegativeAxisFlag = 0xC000;

} // namespace

int ZazE_ScancodeFromName(const char* name, int fallback)
{
    if (!name)
        return fallback;
    // 0 is SDL_SCANCODE_UNKNOWN, so an unbound key differs from an unrecognised name, which gives
    // the fallback.
    if (SDL_strcasecmp(name, "NONE") == 0)
        return 0;
    for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
        if (SDL_strcasecmp(SDL_GetScancodeName(static_cast<SDL_Scancode>(code)), name) == 0)
            return code;
    }
    return fallback;
}

int ZazE_ControllerInputFromName(const char* name, int fallback)
{
    if (!name)
        return fallback;
    // Unbound is -1 here because 0 is a real button, SDL's A.
    if (SDL_strcasecmp(name, "NONE") == 0)
        return -1;
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        const char* known = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
        if (known && SDL_strcasecmp(known, name) == 0)
            return button;
    }
    // The sign is stripped for axes only: "-lefty" matches axis 1 and gives 0xC001, plain "lefty"
    // 0x4001.
    bool negative = name[0] == '-';
    const char* axis_name = negative ? name + 1 : name;
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
        const char* known = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
        if (known && SDL_strcasecmp(known, axis_name) == 0)
            return (negative ? kNegativeAxisFlag : kAxisFlag) + axis;
    }
    return fallback;
}
