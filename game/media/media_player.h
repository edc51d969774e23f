// game/media: the media player, its movie and XA engines, the slideshow, audio nodes and
// the name voice.
// The media player's geometry, for its tests: where the progress sprite lies and how high
// the level meter's columns stand.
#pragma once

#include "console/gs/gs.h"
#include "game/registry/game_types.h"

// The progress sprite for progress p (0 to 18; past 18 it keeps its place).
void media_progress_place(GsSPRITE* s, s32 p);
// The fifteen columns of the level meter for level t (0 to 7).
void media_level_meter_heights(s32 t, s16 heights[15]);
// Bytes of entry `entry` of an archive entry table (pairs of offset and size); 0 for a
// negative entry.
u32 archive_entry_size(const u32* table, s32 entry);
