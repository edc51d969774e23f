// TIM pictures of BIN.BIN: loaded through the CD loader, unpacked and uploaded to VRAM
// (tim_load_file and its kin are reached through game_functions.gen.h). The checks here
// keep a picture from being read past the buffer it was unpacked into.
#pragma once

#include "console/gpu/gpu.h"
#include "game/registry/game_types.h"

// Describes the picture of `size` bytes with OpenTIM and ReadTIM; false when it is not
// a TIM or its rectangles or pixels lie past its end.
bool tim_picture_read(u8* picture, u32 size, TIM_IMAGE* tim);

// LoadClut of the picture's colour table at x, y (nothing without one). LoadClut takes
// 256 colours; those past the picture's end load as black.
void tim_picture_load_clut(const TIM_IMAGE& tim, const u8* picture, u32 size, int x, int y);
