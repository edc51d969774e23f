// Once a frame: the controllers and the keyboard into the pad buffers.
#include <SDL.h>

#include "base/byte_order.h"
#include "base/log.h"
#include "console/pad/pad.h"
#include "console/pad/pad_state.h"

namespace {

// Fills each port's buffer with button bits and stick positions once per ZazE_Pad_Update. The
// keyboard is read once for both ports, then each port takes its controller's state, the taps
// noted since the last read, the analog switch and last the keyboard's keys. Button bits are clear
// while pressed, so sources are combined by clearing bits or by AND. ZazE_Pad_NotePress must see
// SDL's events between updates, or presses shorter than a frame are lost.
constexpr int kPressed = 0x4000; // a mapped value above this counts as pressed
constexpr int kHalfDeadZone = 500;

void set_buttons(uint8_t* buffer, uint16_t bits)
{
    buffer[2] = uint8_t(bits);
    buffer[3] = uint8_t(bits >> 8);
}
uint16_t buttons_of(const uint8_t* buffer) { return base_read_le16(buffer + 2); }

uint8_t stick_byte(int value)
{
    // Maps SDL's signed range to a byte: -32768 gives 0, 0 gives 128 and 32767 gives 255. A
    // negated -32768 is 32768, which comes to 256 and needs the clamp.
    const int v = value / 256 + 128;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Select and Start held together switch the controller's analog mode once per press and
// report no buttons while held.
void analog_toggle(PadPort& p, int port)
{
    uint8_t* b = p.buffer;
    const uint16_t pressed = uint16_t(~buttons_of(b));
    if ((pressed & (kPadSelect | kPadStart)) != (kPadSelect | kPadStart)) {
        p.latch = 0;
        return;
    }
    set_buttons(b, 0xFFFF);
    // The latch stays set until Select or Start is released, so holding both for many frames
    // switches the mode once.
    if (p.latch == 0) {
        b[1] = b[1] == kPadIdAnalog ? kPadIdDigital : kPadIdAnalog;
        ZazE_Log(b[1] == kPadIdAnalog ? "[Zaz-E] Port %d ANALOG: ON\n" : "[Zaz-E] Port %d ANALOG: OFF\n", port + 1);
    }
    p.latch = 1;
}

// The controller's buttons pressed since the last read count as held at this one.
void merge_taps(PadPort& p)
{
    const int* map = ZazE_Pad_ControllerMap();
    uint16_t bits = buttons_of(p.buffer);
    for (int i = 0; i < kPadMapButtons; ++i) {
        // Only plain button entries below 32 have a bit in tapped; axis entries are skipped. With
        // the default map, a tap of SDL's A button sets bit 0, which entry 3 holds, so the Cross
        // bit is cleared.
        if (!(map[i] & kPadAxis) && map[i] >= 0 && map[i] < 32 && (p.tapped & (1u << map[i])))
            bits &= uint16_t(~kPadMapBits[i]);
    }
    set_buttons(p.buffer, bits);
    p.tapped = 0;
}

void forget_taps(PadState& s)
{
    s.keys_tapped.fill(0);
    for (PadPort& p : s.ports)
        p.tapped = 0;
}

void merge_keyboard(PadPort& p, int port, uint32_t keys)
{
    uint8_t* b = p.buffer;
    b[0] = 0;
    // Keyboard input turns the port into a digital pad, even when a controller had switched it to
    // analog.
    if (b[1] != kPadIdDigital) {
        if (b[1] != kPadIdAnalog)
            ZazE_Log("[Zaz-E] Port %d ANALOG: OFF\n", port + 1);
        b[1] = kPadIdDigital;
    }
    set_buttons(b, uint16_t(buttons_of(b) & keys));
}

} // namespace

int ZazE_Pad_ReadMapping(SDL_GameController* controller, int entry)
{
    if (entry & kPadAxis) {
        const int axis = entry & ~(kPadAxis | kPadAxisNegative);
        int value = SDL_GameControllerGetAxis(controller, SDL_GameControllerAxis(axis));
        // Values from -500 to 500 keep their sign; beyond that a reversed axis is flipped, so
        // 20000 becomes -20000.
        if ((entry & kPadAxisNegative) && (value > kHalfDeadZone || value < -kHalfDeadZone))
            value = -value;
        return value;
    }
    // A button answers on the axis scale, so callers treat both kinds alike: 0x7FFF passes
    // kPressed, and on a stick entry it gives 255, while a released button gives the centre, 128.
    return SDL_GameControllerGetButton(controller, SDL_GameControllerButton(entry)) ? 0x7FFF : 0;
}

void ZazE_Pad_ReadController(SDL_GameController* controller, uint8_t* buffer)
{
    const int* map = ZazE_Pad_ControllerMap();
    uint16_t bits = 0xFFFF;
    for (int i = 0; i < kPadMapButtons; ++i) {
        if (ZazE_Pad_ReadMapping(controller, map[i]) > kPressed)
            bits &= uint16_t(~kPadMapBits[i]);
    }
    set_buttons(buffer, bits);
    // The buffer holds the right stick before the left, while the map lists the left stick first,
    // at 16 and 17.
    buffer[4] = stick_byte(ZazE_Pad_ReadMapping(controller, map[18]));
    buffer[5] = stick_byte(ZazE_Pad_ReadMapping(controller, map[19]));
    buffer[6] = stick_byte(ZazE_Pad_ReadMapping(controller, map[16]));
    buffer[7] = stick_byte(ZazE_Pad_ReadMapping(controller, map[17]));
}

uint32_t ZazE_Pad_ReadKeyboard(void)
{
    const uint8_t* keys = pad_state().keyboard;
    if (!keys)
        return 0xFFFFFFFFu;
    // Pumping brings SDL's key array up to date before it is read below.
    SDL_PumpEvents();
    const int* map = ZazE_Pad_KeyboardMap();
    auto& tapped = pad_state().keys_tapped;
    uint32_t bits = 0xFFFFFFFFu;
    for (int i = 0; i < kPadMapButtons; ++i) {
        if (map[i] > SDL_SCANCODE_UNKNOWN && map[i] < SDL_NUM_SCANCODES && (keys[map[i]] || tapped[map[i]]))
            bits &= ~uint32_t(kPadMapBits[i]);
    }
    // Each noted tap counts for one read only; left set, the key would seem held for good.
    tapped.fill(0);
    return bits;
}

void ZazE_Pad_ReadPort(SDL_GameController* controller, uint8_t* buffer)
{
    if (controller) {
        ZazE_Pad_ReadController(controller, buffer);
        return;
    }
    for (int i = 4; i < 8; ++i)
        buffer[i] = 0x7F;
    set_buttons(buffer, 0xFFFF);
}

void ZazE_Pad_Update(void)
{
    PadState& s = pad_state();
    if (!s.enabled)
        return;
    if (s.hold) {
        // What was pressed while held back is no press of the game's.
        forget_taps(s);
        for (PadPort& p : s.ports) {
            if (p.buffer)
                set_buttons(p.buffer, 0xFFFF);
        }
        return;
    }
    // Read once, ahead of the loop, because reading consumes the noted taps and both ports may
    // need the same keys.
    const uint32_t keys = ZazE_Pad_ReadKeyboard();
    for (int port = 0; port < kPadPorts; ++port) {
        PadPort& p = s.ports[port];
        if (!p.buffer)
            break;
        ZazE_Pad_ReadPort(p.controller, p.buffer);
        if (p.controller) {
            // Taps go in first so that a quick Select or Start can still complete the pair that
            // analog_toggle looks for.
            merge_taps(p);
            analog_toggle(p, port);
        }
        else
            p.latch = 0;
        if ((s.keyboard_mask & (1 << port)) && (keys & 0xFFFF) != 0xFFFF)
            merge_keyboard(p, port, keys);
    }
}

void ZazE_Pad_NotePress(const SDL_Event* event)
{
    PadState& s = pad_state();
    if (event->type == SDL_KEYDOWN && !event->key.repeat) {
        const int code = event->key.keysym.scancode;
        if (code > SDL_SCANCODE_UNKNOWN && code < SDL_NUM_SCANCODES)
            s.keys_tapped[size_t(code)] = 1;
    } else if (event->type == SDL_CONTROLLERBUTTONDOWN && event->cbutton.button < 32) {
        for (PadPort& p : s.ports) {
            if (p.controller &&
                SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(p.controller)) == event->cbutton.which)
                p.tapped |= 1u << event->cbutton.button;
        }
    }
}

int ZazE_Pad_GetKeyboardPort(void) { return pad_state().keyboard_mask; }

// The value is a bit mask despite its name: 1 is the first port, 2 the second, 3 both and 0
// neither.
void ZazE_Pad_SetKeyboardPort(int port) { pad_state().keyboard_mask = port; }

void ZazE_Pad_SetHoldBack(int on) { pad_state().hold = on != 0; }
