// The pads' state and their two maps.
#include "console/pad/pad_state.h"

namespace {

// The maps hold their defaults from the start, so key bindings apply in any order.
std::array<int, kPadMapButtons> s_keyboard_map = kPadDefaultKeys;
std::array<int, kPadMapEntries> s_controller_map = kPadDefaultController;

} // namespace

const uint16_t kPadMapBits[kPadMapButtons] = {
    kPadSquare, kPadCircle, kPadTriangle, kPadCross,  kPadL1,   kPadL2,    kPadL3, kPadR1,
    kPadR2,     kPadR3,     kPadStart,    kPadSelect, kPadLeft, kPadRight, kPadUp, kPadDown,
};

PadState& pad_state(void)
{
    static PadState state;
    return state;
}

int* ZazE_Pad_KeyboardMap(void) { return s_keyboard_map.data(); }

int* ZazE_Pad_ControllerMap(void) { return s_controller_map.data(); }
