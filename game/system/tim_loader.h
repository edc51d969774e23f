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

// Colours at (clut_x, clut_y) and pixels into `image` of a picture of `size` bytes, never
// more pixels than the picture holds; nothing for a picture that is not a TIM.
void tim_picture_upload_within(u8* picture, u32 size, int clut_x, int clut_y, RECT image);

// The loaders' own work, for game code that reads pictures as part of a larger sequence
// (no dispatch entry of a picture loader is involved). Loads BIN.BIN entry `entry`, uploads
// its colours at (clut_x, clut_y) and its pixels at (x, y) with its own size.
void tim_bin_picture_upload(s32 entry, int x, int y, int clut_x, int clut_y);
// Loads the entry and uploads only its colours; the unpacked picture stays in the game heap
// for the caller to free (null when it could not be loaded or is not a TIM).
u8* tim_bin_picture_keep(s32 entry, int clut_x, int clut_y);
