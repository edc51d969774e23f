// The disc loader as a script may leave it, for the tests of the game's waits: "reading",
// with nothing read, so that no read a wait asks for ever ends.
#pragma once

#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "game/registry/game_variables.gen.h"

namespace stalled_loader {

inline constexpr s32 kReading = 4; // the loader's "reading" state: no new read starts

inline void stall()
{
    for (CdSlot& s : g_cd_slots)
        s.busy = s.done = 0;
    game_var<s32>(VAR_g_cd_queue_len) = 0;
    game_var<s32>(VAR_g_cd_read_state) = kReading;
}

// Every entry of the archive tables the waits read names a small packed entry, so that a
// load gets as far as asking the drive.
inline void give_entries_a_size()
{
    for (u32 table : {VAR_g_bin_file_table, VAR_g_site_a_file_table, VAR_g_site_b_file_table})
        for (int e = 0; e < 790 && (table != VAR_g_bin_file_table || e < kBinArchiveEntries); e++)
            if (e < 558 || table == VAR_g_site_a_file_table) {
                game_ptr<u32>(table)[2 * e] = 0;
                game_ptr<u32>(table)[2 * e + 1] = 64;
            }
}

} // namespace stalled_loader
