// The heroine's animation frame decoder, beside its registered functions.
#pragma once

#include "game/registry/game_types.h"

// The decoder's record of a frame: width, height, x, y and the extra word.
struct AnimFrameInfo {
    s32 width;
    s32 height;
    s32 x;
    s32 y;
    s32 extra;
};

// Decodes the open pack's current frame into VRAM: 1 on success, 0 for a refused frame
// (the area at x 320 then turns white and the record holds only x and y).
s32 anim_decode_frame(AnimFrameInfo* info);
