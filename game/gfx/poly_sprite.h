// Polygon sprites: a PolySprite's packet filled from its description and sorted, flat or
// turned about the picture's centre with a fixed perspective.
#pragma once

#include "console/gs/gs.h"
#include "game/registry/game_types.h"

// The flat rule: the packet covers x .. x + w and y .. y + h, one pixel more than the
// texels it shows. Screens that fill a packet inline use this too.
void poly_sprite_fill_flat(PolySprite* sprite);

// Fills the packet by the flat rule and sorts it at that ordering-table position.
void sprite_sort_poly(PolySprite* sprite, GsOT* ot, int position);

// Fills the packet turned by the sprite's rotation and scale, seen from 350 in front of
// its nearest corner, and sorts it.
void sprite_sort_rotated(PolySprite* sprite, GsOT* ot, int position);
