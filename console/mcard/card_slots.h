// The two card slots and the open card file, shared by the SDK calls.
#pragma once

#include <cstdint>

#include "console/mcard/card_image.h"

// The image of a slot with a card, as its file holds it now with the game's unsaved
// changes on top (read on first use, and again whenever another program changed the
// file), or null for a slot out of range, without a file or whose file is no card.
uint8_t* mc_slot_image(int slot);

// An edit of a slot's card: mc_slot_hold holds the card's folder against other instances
// and gives the image as mc_slot_image does (null, holding nothing, when the slot has no
// card); the caller edits it and hands its result to mc_slot_release, which on kMcDone
// writes the card when a frame changed (kMcFailure, with a message on stderr, when the
// write fails) and lets the folder go. The result is release's.
uint8_t* mc_slot_hold(int slot);
int mc_slot_release(int slot, int result);

// The open card file: slot and first block, -1 when closed.
struct McOpenFile {
    int slot = -1;
    int first_block = -1;
    uint32_t size = 0;
};
McOpenFile& mc_open_file(void);
