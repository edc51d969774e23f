// The game's CD loader: requests queued into 24 slots, served one after another by the
// drive through the loader's sync and ready callbacks. Callers poll cd_poll_load until
// it returns nonzero. The registered functions (cd_load_file_by_id, cd_poll_load, ...)
// are reached through game_functions.gen.h; these are the loader's other entries.
#pragma once

#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"

inline constexpr int kCdSlotCount = 24;

// Queues archive entry `entry` of disc file `file`; `table` is the archive's entry table
// in console memory (8-byte {sector offset from the archive's start, size} entries).
// Returns the slot, or -1.
s32 cd_load_archive_entry(s32 file, s32 entry, u32* table, u8* dest);
// The same into a buffer of `capacity` bytes: an entry larger than that fills the buffer
// and the rest is dropped.
s32 cd_load_archive_entry_within(s32 file, s32 entry, u32* table, u8* dest, u32 capacity);

// Polls the slot until its read has ended, as the game's loops did, running tick each round
// (a frame of the loading animation; null for none) in base/wait.h's one wait loop. False
// for no slot (-1), and when the wait was given up: the read is then abandoned, so nothing
// more lands in its buffer and the caller may free it.
bool cd_wait_load(s32 slot, void (*tick)(void) = nullptr);

// Failed attempts of one request after which the loader says once why the game waits.
inline constexpr u32 kCdAttemptsBeforeReport = 10;
