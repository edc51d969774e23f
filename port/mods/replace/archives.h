#pragma once

#include <cstdint>
#include <string_view>

// The game's disc archives: big files in a disc's root directory whose entries the game
// program locates through a table of (first sector, byte size) pairs at table_address.
// Entry i is 8 bytes at table_address + 8 i, both words little-endian; the first sector
// counts from the archive file's own first sector.
struct ArchiveInfo {
    const char* name; // the file's name in the root directory
    uint32_t table_address; // console address of the entry table in the game program
    uint32_t entry_count;
    uint8_t on_disc1;
    uint8_t on_disc2;
};

inline constexpr int kArchiveCount = 6;
extern const ArchiveInfo kArchives[kArchiveCount];

// The row whose name equals `name` upper-cased ("bin.bin" finds "BIN.BIN"), or null.
const ArchiveInfo* archive_find(std::string_view name);
