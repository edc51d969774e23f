// The pads' start: the maps' defaults and SDL's controller subsystem.
#include <SDL.h>

#include <algorithm>

#include "base/log.h"
#include "console/pad/pad.h"
#include "console/pad/pad_state.h"

void ZazE_Pad_SetDefaultMaps(void)
{
    std::copy(kPadDefaultKeys.begin(), kPadDefaultKeys.end(), ZazE_Pad_KeyboardMap());
    std::copy(kPadDefaultController.begin(), kPadDefaultController.end(), ZazE_Pad_ControllerMap());
}

int ZazE_Pad_InitSystem(void)
{
    PadState& s = pad_state();
    if (s.system_started)
        return 1;
    for (PadPort& p : s.ports)
        p = PadPort {};
    s.keyboard = SDL_GetKeyboardState(nullptr);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC) != 0) {
        ZazE_Log_Error("[Zaz-E] [%s] - Failed to initialise SDL GameController subsystem!\n", "ZazE_Pad_InitSystem");
        return 0;
    }
    // Without the file SDL's built-in mappings stay.
    SDL_GameControllerAddMappingsFromFile("gamecontrollerdb.txt");
    s.system_started = true;
    return 1;
}
