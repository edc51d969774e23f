// game/system: what the game's drawing and screens stand on: heap, LZ, random, cheats,
// debug output, the CD and TIM loaders, pad commands, memory card and save image.
// The game heap: first-fit blocks in address order over one area of the arena.
#pragma once

#include <cstdint>

#include "game/registry/game_types.h"
#include "game/registry/heap_payload.h"

inline constexpr u32 kHeapHeaderSize = 24;
inline constexpr u32 kHeapMagicFree = 0x46726565u; // "Free" read as a big-endian number
inline constexpr u32 kHeapMagicUsed = 0x55736521u; // "Use!"

// Makes [area, area + size) one free block. 1, or 0 when the area cannot hold a block
// or does not lie in the arena.
s32 heap_init(void* area, u32 size);

// Block header fields. Headers are only 4-aligned, so they are read through memcpy. The
// 8-byte link fields hold the linked header's console address, zero-extended (0: none);
// the link readers give its host byte, or null when the field names no header inside the
// arena. Scripts may write headers: these readers are for walks of a heap known whole.
u32 heap_block_magic(const u8* block);
u32 heap_block_size(const u8* block);
u8* heap_block_next(const u8* block);
u8* heap_block_prev(const u8* block);

// The end of the payload of the block in use that p lies in, found by walking the list
// from its start, or null when p lies in no block in use (or the walk meets a damaged
// header before it). The end never lies past the heap's area.
const u8* heap_block_end_at(const u8* p);
