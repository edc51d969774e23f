// The game's save image on the memory card.
#pragma once

#include "game/registry/game_types.h"

// The image that save_build_image fills; the card file and the menu write and read its
// first 3584 bytes (28 frames of 128), which hold everything the save keeps.
inline constexpr int kSaveImageSize = 8192;
inline constexpr int kSaveWrittenSize = 3584;

// The check bytes and the magic of an image agree.
bool save_image_checks_out(const u8* image);
// Every value that later code uses as an index or a count lies in its range.
bool save_image_in_range(const u8* image);
