// The commands of the game's pad reader (g_pad_command), one a frame: what every screen
// compares the player's input with.
#pragma once

#include "game/registry/game_types.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/game_memory.h"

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
    // Never read off the pad: the site's cursor hands a move that runs off the visible rows
    // on as one of these.
    kCmdLevelUp = 15,
    kCmdLevelDown = 16,
    kCmdCircle = 17,
    kCmdCross = 18,
    kCmdTriangle = 19,
    kCmdStart = 20,
    kCmdSquare = 21,
};

// This frame's command, as the pad reader left it.
inline s16& pad_command() { return game_var<s16>(VAR_g_pad_command); }

// Up, up-left and up-right; down, down-left and down-right; the commands moving leftwards
// and rightwards.
inline bool pad_cmd_up(int c) { return c >= kCmdUp && c <= kCmdUpRight; }
inline bool pad_cmd_down(int c) { return c >= kCmdDown && c <= kCmdDownRight; }
inline bool pad_cmd_left(int c) { return c == kCmdUpLeft || c == kCmdLeft || c == kCmdDownLeft; }
inline bool pad_cmd_right(int c) { return c == kCmdUpRight || c == kCmdRight || c == kCmdDownRight; }
