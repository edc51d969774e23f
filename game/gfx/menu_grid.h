// The records of the in-site menu grid and of the spinner, which share one heap array
// (g_menu_sprites): never both at once.
#pragma once

#include "game/registry/game_types.h"

inline constexpr int kMenuCells = 49;
inline constexpr int kIcon0 = 23; // the menu's cell icons, cell n = record 23 + n
inline constexpr int kBack0 = 72; // its cell backgrounds

// Record n of the array.
PolySprite& menu_record(int n);

// A new array of `count` records, zeroed, each at brightness 128 and scale 1.0; the one
// before is freed. False, said once, when the heap has no room; the array is then none.
bool menu_records_alloc(int count, const char* what);

// Zeroes the first `count` records and gives each brightness 128 and scale 1.0.
void menu_records_reset(int count);

// Frees the array (nothing when there is none).
void menu_records_free();

// The mirror bits of cell n from g_menu_cell_flips: `even` for its first flag, `odd` for
// its second.
u32 menu_flip_bits(int n, u32 even, u32 odd);

// Size, page, colour table, texture place and mirror bits of cell n's icon.
void menu_set_icon(PolySprite& s, int n);
