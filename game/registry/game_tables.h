// The sizes of the game's tables and the media numbers with a role of their own, as game
// code and the mods that check data against them both need them.
#pragma once

#include <cstdint>

inline constexpr int kMediaCount = 736; // g_media_table's entries: the media numbers
inline constexpr int32_t kEndingNode = 733; // the media number of the ending
inline constexpr int kSiteAEntries = 790; // entries of SITEA.BIN's file table
inline constexpr int kSiteBEntries = 558; // entries of SITEB.BIN's file table
