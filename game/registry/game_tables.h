// The sizes of the game's tables and the media numbers with a role of their own, as game
// code and the mods that check data against them both need them.
#pragma once

#include <cstdint>

inline constexpr int kMediaCount = 736; // g_media_table's entries: the media numbers
inline constexpr int32_t kEndingNode = 733; // the media number of the ending
inline constexpr int kSiteAEntries = 790; // entries of SITEA.BIN's file table
inline constexpr int kSiteBEntries = 558; // entries of SITEB.BIN's file table
inline constexpr int kBinArchiveEntries = 44; // entries of g_bin_file_table the game reads
inline constexpr int kVopksArchiveEntries = 59;
inline constexpr int kSoundArchiveEntries = 4;
inline constexpr int kVoiceArchiveEntries = 639;

// The archives' rows in the disc file table (g_disc_file_table, kDiscFileCount rows). The
// site archive row holds SITEA.BIN or SITEB.BIN, whichever site is current.
inline constexpr int kDiscFileCount = 100;
inline constexpr int32_t kBinArchiveFile = 3; // BIN.BIN
inline constexpr int32_t kVopksArchiveFile = 4; // VOPKS.BIN
inline constexpr int32_t kSoundArchiveFile = 5; // SND.BIN
inline constexpr int32_t kSiteArchiveFile = 6; // SITEA.BIN or SITEB.BIN
inline constexpr int32_t kVoiceArchiveFile = 7; // VOICE.BIN
