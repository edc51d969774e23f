// Controllers on the two ports: start-up, hot-plug, rumble.
#include <SDL.h>

#include "base/log.h"
#include "console/pad/pad.h"
#include "console/pad/pad_state.h"

namespace {

// Ties SDL game controllers to the ports of the shared pad state and answers the game's questions
// about a port. A port's buffer and its controller are set independently: the game supplies the
// buffer, while hot-plug events fill or empty the controller slot. An added controller arrives as
// a device index, which can shift as devices come and go, and a removed one is named by its
// instance id, so open controllers are matched by the id read from their handle.
SDL_JoystickID instance_of(SDL_GameController* controller)
{
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
}

bool valid_port(int port) { return port >= 0 && port < kPadPorts; }

} // namespace

void ZazE_Pad_InitPort(int port, uint8_t* buffer)
{
    if (!valid_port(port))
        return;
    PadPort& p = pad_state().ports[port];
    p.buffer = buffer;
    p.device_index = -1;
    if (!buffer)
        return;
    // A digital or analog id already in the buffer survives, so a repeated call keeps the mode.
    // Otherwise port 0 starts as a digital pad and port 1 as empty.
    if (buffer[1] != kPadIdDigital && buffer[1] != kPadIdAnalog)
        buffer[1] = port == 0 ? kPadIdDigital : kPadIdNone;
    // A button's bit is clear while it is pressed, so 0xFF in both bytes means nothing is held.
    buffer[2] = buffer[3] = 0xFF;
    for (int i = 4; i < 8; ++i)
        buffer[i] = 0x80;
}

int ZazE_Pad_IsConnected(int, int port)
{
    // Port 0 counts as connected even without a controller; the default keyboard mask of 1 lets
    // the keyboard play there.
    if (port == 0)
        return 1;
    if (!valid_port(port))
        return 0;
    SDL_GameController* c = pad_state().ports[port].controller;
    return c && SDL_GameControllerGetAttached(c) ? 1 : 0;
}

void ZazE_Pad_Rumble(int, int port, const uint8_t* bytes, int count)
{
    if (count <= 0 || !bytes || !valid_port(port))
        return;
    // Lifts a weak but non-zero strength to 4096 and leaves 0 as off: 1 * 255 = 255 becomes 4096,
    // 17 * 255 = 4335 stays, and 255 * 255 = 65025 still fits the Uint16.
    auto motor = [](int v) { return v >= 1 && v <= 4095 ? 4096 : v; };
    const int small = motor(bytes[0] * 255);
    const int large = motor(count >= 2 ? bytes[1] * 255 : 0);
    // SDL takes the low-frequency motor first, hence large before small. The effect ends after 200
    // ms unless another call renews it.
    if (SDL_GameController* c = pad_state().ports[port].controller)
        SDL_GameControllerRumble(c, Uint16(large), Uint16(small), 200);
}

void ZazE_Pad_OpenController(int device_index, int port)
{
    if (!valid_port(port))
        return;
    PadPort& p = pad_state().ports[port];
    if (p.controller)
        return;
    p.controller = SDL_GameControllerOpen(device_index);
    if (p.device_index == -1)
        p.device_index = device_index;
}

void ZazE_Pad_CloseController(int port)
{
    if (!valid_port(port))
        return;
    PadPort& p = pad_state().ports[port];
    if (p.controller)
        SDL_GameControllerClose(p.controller);
    p.controller = nullptr;
    p.device_index = -1;
}

void ZazE_Pad_ListDevices(void)
{
    int controllers = 0;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i))
            continue;
        if (controllers++ == 0)
            ZazE_Log("[Zaz-E] SDL GameController list:\n");
        const char* name = SDL_GameControllerNameForIndex(i);
        ZazE_Log("[Zaz-E]   %d '%s'\n", i, name ? name : "");
    }
    if (controllers == 0)
        ZazE_Log("[Zaz-E] No SDL GameControllers found!\n");
    const int haptics = SDL_NumHaptics();
    if (haptics <= 0) {
        ZazE_Log("[Zaz-E] No SDL haptics found!\n");
        return;
    }
    ZazE_Log("[Zaz-E] SDL haptic list:\n");
    for (int i = 0; i < haptics; ++i) {
        const char* name = SDL_HapticName(i);
        ZazE_Log("[Zaz-E]   %d '%s'\n", i, name ? name : "");
    }
}

void ZazE_Pad_ControllerAdded(int device_index)
{
    if (!SDL_IsGameController(device_index))
        return;
    ZazE_Pad_ListDevices();
    PadState& s = pad_state();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // A controller that is already open must not take the second port as well.
    for (const PadPort& p : s.ports) {
        if (p.controller && instance_of(p.controller) == id)
            return;
    }
    int port = -1;
    if (!s.ports[0].controller)
        port = 0;
    else if (!s.ports[1].controller)
        port = 1;
    if (port < 0)
        return;
    ZazE_Pad_OpenController(device_index, port);
    PadPort& p = s.ports[port];
    if (!p.controller)
        return;
    p.latch = 0;
    const char* name = SDL_GameControllerName(p.controller);
    ZazE_Log("[Zaz-E] Controller '%s' on port %d\n", name ? name : "", port + 1);
}

void ZazE_Pad_ControllerRemoved(int instance_id)
{
    PadState& s = pad_state();
    for (int port = 0; port < kPadPorts; ++port) {
        SDL_GameController* c = s.ports[port].controller;
        if (c && instance_of(c) == instance_id) {
            ZazE_Pad_CloseController(port);
            ZazE_Log("[Zaz-E] Controller removed from port %d\n", port + 1);
        }
    }
}

int ZazE_Pad_ControllerButtonHeld(void)
{
    for (const PadPort& p : pad_state().ports) {
        if (!p.controller || !SDL_GameControllerGetAttached(p.controller))
            continue;
        // Only buttons count here; a pulled trigger or a tilted stick is an axis and goes
        // unnoticed.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            if (SDL_GameControllerGetButton(p.controller, SDL_GameControllerButton(b)))
                return 1;
        }
    }
    return 0;
}
