// The player's input as one command a frame: buttons by a fixed priority, then the analog
// sticks, then the direction pad; a held input yields its command once.
#include "console/pad/pad.h"
#include "game/system/game_memory.h"
#include "game/system/pad_command.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

#include "base/byte_order.h"

namespace {

constexpr int kPort2Offset = 36; // port 2's buffer follows port 1's
constexpr u8 kStickLow = 0x50;
constexpr u8 kStickHigh = 0xB0;

struct ButtonCommand {
    u16 bits;
    s16 command;
};

constexpr ButtonCommand kButtonOrder[] = {
    {kPadCircle, kCmdCircle}, {kPadCross, kCmdCross}, {kPadStart, kCmdStart}, {kPadTriangle | kPadSelect, kCmdTriangle},
    {kPadSquare, kCmdSquare}, {kPadL1, kCmdL1},       {kPadL2, kCmdL2},       {kPadR1, kCmdR1},
    {kPadR2, kCmdR2},
};

u8* pad_buffer() { return game_ptr<u8>(VAR_g_pad_buf); }
s16& prev_command() { return game_var<s16>(VAR_g_pad_prev_command); }

// Buttons are active-low.
u16 pressed_buttons(const u8* pad) { return u16(~base_read_le16(pad + 2)); }

bool pad_readable(const u8* pad)
{
    const int type = pad[1] >> 4;
    return PadGetState(0x00) >= 2 && pad[0] == 0 && (type == 4 || type == 7);
}

s16 button_command(u16 pressed)
{
    for (const ButtonCommand& b : kButtonOrder) {
        if (pressed & b.bits)
            return b.command;
    }
    return 0;
}

// Low, middle or high third of a stick byte: -1, 0, 1.
int stick_third(u8 v) { return v < kStickLow ? -1 : v > kStickHigh ? 1 : 0; }

s16 stick_command(const u8* pad)
{
    const int right_x = stick_third(pad[4]);
    const int right_y = stick_third(pad[5]);
    const int left_x = stick_third(pad[6]);
    const int left_y = stick_third(pad[7]);
    if (right_x != 0)
        return right_x < 0 ? kCmdL1 : kCmdR1;
    if (right_y != 0)
        return right_y < 0 ? kCmdRightStickUp : kCmdRightStickDown;
    if (left_y < 0)
        return left_x < 0 ? kCmdUpLeft : left_x > 0 ? kCmdUpRight : kCmdUp;
    if (left_y > 0)
        return left_x < 0 ? kCmdDownLeft : left_x > 0 ? kCmdDownRight : kCmdDown;
    if (left_x != 0)
        return left_x < 0 ? kCmdLeft : kCmdRight;
    return 0;
}

} // namespace

// Clears the two command words and no more. A further word is said to be cleared here as
// well, but which one is unknown and nothing reads it, so no guessed address gets written.
// Nothing is returned: the entry is void and no caller looks for a result.
void pad_init_impl(void)
{
    pad_command() = kCmdNone;
    prev_command() = 0;
    PadInitDirect(pad_buffer(), pad_buffer() + kPort2Offset);
    PadStartCom();
}

void pad_read_dpad_impl(void)
{
    const u16 pressed = pressed_buttons(pad_buffer());
    const bool left = pressed & kPadLeft;
    const bool right = pressed & kPadRight;
    if (pressed & kPadUp)
        pad_command() = left ? kCmdUpLeft : right ? kCmdUpRight : kCmdUp;
    else if (pressed & kPadDown)
        pad_command() = left ? kCmdDownLeft : right ? kCmdDownRight : kCmdDown;
    else if (left)
        pad_command() = kCmdLeft;
    else if (right)
        pad_command() = kCmdRight;
}

void pad_read_command_impl(void)
{
    pad_command() = kCmdNone;
    const u8* pad = pad_buffer();
    if (pad_readable(pad)) {
        pad_command() = button_command(pressed_buttons(pad));
        if (pad_command() == kCmdNone && pad[1] >> 4 == 7)
            pad_command() = stick_command(pad);
        if (pad_command() == kCmdNone)
            pad_read_dpad();
    }
    // Only the first frame of an input passes; a release clears the memory.
    if (prev_command() != 0 && prev_command() == pad_command())
        pad_command() = kCmdNone;
    else
        prev_command() = pad_command();
}
