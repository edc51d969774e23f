// game/title: the title screen, the player name entry, the background curves, the credits.
// The title screen's scrolling picture, which the screen draws behind everything once the
// intro has ended.
#pragma once

#include "game/registry/game_types.h"

// Fills the two textured polygons that show the scrolling picture at this brightness and
// moves the picture on by one step (it rises into place over 129 calls, then scrolls up
// two rows a call); the caller sorts both at ordering-table position 10.
void start_menu_scroll_update(PolyPacket* a, PolyPacket* b, int brightness);
