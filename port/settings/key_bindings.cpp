// Key names of the settings into the keyboard pad map.
#include "port/settings/key_bindings.h"
#include "port/host/host_hooks.h"
#include "base/log.h"

#include "port/settings/settings.h"

#include <SDL.h>

#include <cstdio>

namespace {

// Slot of the keyboard pad map (console button order Square, Circle, Triangle, Cross,
// L1, L2, L3, R1, R2, R3, Start, Select, Left, Right, Up, Down) for each button in the
// order of Settings (up, down, left, right, cross, circle, square, triangle, l1, l2, l3,
// r1, r2, r3, start, select).
constexpr int kSlotOfSetting[kPadButtons] = {14, 15, 12, 13, 3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11};

} // namespace

void keys_apply(void)
{
    int* map = host_console().keyboard_map();
    if (!map)
        return;
    for (int button = 0; button < kPadButtons; ++button) {
        const char* name = g_settings.keys[button];
        if (!name[0])
            continue;
        const SDL_Scancode code = SDL_GetScancodeFromName(name);
        if (code == SDL_SCANCODE_UNKNOWN) {
            vorl_say(stderr, "vorl: %s: key_%s = %s is no key name SDL knows; keeping the default\n",
                     settings_file_path().c_str(), pad_button_suffix(button), name);
            continue;
        }
        map[kSlotOfSetting[button]] = int(code);
    }
}
