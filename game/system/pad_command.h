// The commands of the game's pad reader (g_pad_command), one a frame: what every screen
// compares the player's input with.
#pragma once

#include "game/registry/game_types.h"

enum PadCommand : s16 {
    kCmdNone = 0,
    kCmdUp = 1,
    kCmdUpLeft = 2,
    kCmdUpRight = 3,
    kCmdLeft = 4,
    kCmdRight = 5,
    kCmdDown = 6,
    kCmdDownLeft = 7,
    kCmdDownRight = 8,
    kCmdR2 = 9,
    kCmdRightStickUp = 10,
    kCmdRightStickDown = 11,
    kCmdL1 = 12,
    kCmdR1 = 13,
    kCmdL2 = 14,
    kCmdCircle = 17,
    kCmdCross = 18,
    kCmdTriangle = 19,
    kCmdStart = 20,
    kCmdSquare = 21,
};

// Up, up-left and up-right; down, down-left and down-right; the commands moving rightwards.
inline bool pad_cmd_up(int c) { return c >= kCmdUp && c <= kCmdUpRight; }
inline bool pad_cmd_down(int c) { return c >= kCmdDown && c <= kCmdDownRight; }
inline bool pad_cmd_right(int c) { return c == kCmdUpRight || c == kCmdRight || c == kCmdDownRight; }
