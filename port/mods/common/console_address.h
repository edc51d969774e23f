#pragma once

// Console addresses as every mod names them (scripts, plugins, memory.json): the console's
// 4 MiB of RAM (the arena) in its three segment views, from 0x00000000, 0x80000000 and 0xA0000000.
// No other address names memory, and a run of bytes lies whole in one view.

#include <cstdint>

#include "game/registry/arena.h"

// The offset into RAM of `length` bytes (one at least) at the address, when all of them lie
// in RAM of one view; false otherwise.
bool console_ram_offset(uint64_t address, uint64_t length, uint32_t* offset);
