// What the media engines (movie, XA audio, slideshow), the media player and the audio nodes
// share: the media table, the player's flags and the variables the vertical-blank and audio
// threads write while the main thread polls them.
#pragma once

#include <atomic>
#include <cstring>

#include "game/system/game_memory.h"
#include "game/registry/game_tables.h"
#include "game/registry/media_record.h"
#include "game/registry/game_variables.gen.h"
#include "game/media/media_states.h"

namespace media {

inline constexpr s32 kFirstAudioNode = 518; // media from here on are audio nodes
inline constexpr s32 kProgressSteps = 18;

// One row of the media table: XA file (0 for a movie, else 1-based into the XA file ids),
// the XA channel or the movie's disc-file row, and the length (movie frames, or bytes of
// the XA channel's data).
struct MediaEntry {
    u8 xa_file;
    u16 channel_or_file;
    u32 length;
};

inline MediaEntry media_entry(s32 index)
{
    MediaEntry e {};
    if (index < 0 || index >= kMediaCount)
        return e;
    const u8* row = media_record_in(arena_at(VAR_g_media_table), index);
    e.xa_file = u8(media_record_xa_file(row));
    e.channel_or_file = media_record_channel(row);
    e.length = media_record_length(row);
    return e;
}

inline s32& media_id() { return game_var<s32>(VAR_g_media_id); }
inline s16& stream_state() { return game_var<s16>(VAR_g_movie_stream_state); }

// Variables that the vertical-blank thread (XA position), the audio thread (the SPU
// capture) or the movie decoder's callback write while another thread reads them: always
// accessed atomically, so that a polling loop sees the change.
template <typename T> inline T load(uint32_t address)
{
    return std::atomic_ref<T>(game_var<T>(address)).load(std::memory_order_relaxed);
}
template <typename T> inline void store(uint32_t address, T value)
{
    std::atomic_ref<T>(game_var<T>(address)).store(value, std::memory_order_relaxed);
}

// First sector of a disc-file row (0 for a row outside the table).
inline s32 disc_file_sector(s32 row)
{
    if (row < 0 || row >= 100)
        return 0;
    return game_ptr<s32>(VAR_g_disc_file_table)[2 * row];
}

// The disc-file row of a 1-based XA file number (-1 when there is none).
inline s32 xa_file_row(s32 xa_file)
{
    if (xa_file < 1 || xa_file > 21)
        return -1;
    return game_ptr<s32>(VAR_g_xa_file_ids)[xa_file - 1];
}

// The current site's archive table (site A 0, site B 1).
inline u32* site_table()
{
    return game_var<s16>(VAR_g_current_site) == 1 ? game_ptr<u32>(VAR_g_site_b_file_table)
                                                  : game_ptr<u32>(VAR_g_site_a_file_table);
}

} // namespace media
