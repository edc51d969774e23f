// The two card slots and the open card file, shared by the SDK calls.
#pragma once

#include <cstdint>

#include "console/mcard/card_image.h"

// The loaded image of a slot with a card (loading it on first use), or null for a slot
// out of range or without a file.
uint8_t* mc_slot_image(int slot);
// Writes the slot's image to its file: kMcDone or kMcFailure (message on stderr).
int mc_slot_save(int slot);

// The open card file: slot and first block, -1 when closed.
struct McOpenFile {
    int slot = -1;
    int first_block = -1;
    uint32_t size = 0;
};
McOpenFile& mc_open_file(void);
