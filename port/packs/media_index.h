#pragma once

// The media index: the XA audio files and STR movies of both discs, with the replacements
// that mods lay over them, and what the CD layer plays right now. Main thread only. The
// calls of the start-up and the frame hook (media_index_build, media_now_playing) are
// declared in launcher.h.

#include <cstdint>
#include <vector>

struct MediaEntry {
    char name[24]; // as the directory gives it, without ";1", cut to 23 characters
    uint32_t start_lba; // first sector
    uint32_t sectors; // size in whole 2048-byte sectors
    int32_t is_xa; // 1 XA audio, 0 STR movie
};

struct ModMediaEntry {
    int32_t disc; // 0 or 1
    char name[24];
    uint32_t start_lba;
    uint32_t sectors;
};

// A mod's replacement of a media file, served by the CD layer from start_lba for that
// many sectors; laid over the index at once and after every later build. Calls for a
// disc index above 1, or after 64 registrations, are ignored.
void media_register_mod(int disc, const char* name, uint32_t start_lba, uint32_t sectors);

// The directory walk's callback of the build: indexes *.XA and *.STR files (exact case)
// into the std::vector<MediaEntry> that `user` points to.
int media_index_add(const char* name, uint32_t lba, uint32_t size, void* user);

// The rows of disc index 0 or 1, in walk order (XA, then MOVIE, then MOVIE2).
const std::vector<MediaEntry>& media_index_entries(int disc);

// What the CD layer reports about playback. Tests replace it; null members (and a null
// table) are the CD layer's own functions.
struct MediaCdQueries {
    int (*stream_position)(void); // sector of the streamed STR movie, or -1
    int (*xa_channel)(void); // channel of the filtered XA read, or -1
    int (*position)(void); // the drive's current sector
};
void media_index_set_cd_queries(const MediaCdQueries* queries);

// Forgets the index and every mod registration (tests).
void media_index_reset(void);
