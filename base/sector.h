// Geometry of a CD sector as disc images hold it, and the one read of a sector out of an
// image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A raw sector: 12 sync bytes, 4 header bytes, 8 sub-header bytes, then 2048 data bytes
// with their error codes, or 2324 data bytes.
inline constexpr int kRawSectorSize = 2352;
// The user data of a Mode 1 or Mode 2 Form 1 sector, the unit of ISO 9660.
inline constexpr int kSectorDataSize = 2048;
// A Mode 2 sector as images without sync and header hold it: sub-header and data.
inline constexpr int kMode2SectorSize = 2336;
// Where a raw sector's user data begin: right after the header in Mode 1, after the
// sub-header in Mode 2.
inline constexpr int kMode1DataStart = 16;
inline constexpr int kMode2DataStart = 24;

// The sectors `bytes` of user data fill, a last partial one counted whole.
constexpr uint64_t base_sector_count(uint64_t bytes) { return (bytes + kSectorDataSize - 1) / kSectorDataSize; }

// Where the user data of a raw sector begin, as its header's mode byte (byte 15) says:
// Mode 1, or else Mode 2 Form 1.
constexpr int base_sector_data_start(const uint8_t* raw) { return raw[15] == 1 ? kMode1DataStart : kMode2DataStart; }

// Reads the first `count` bytes of sector `lba` of an image of `sector_size`-byte sectors
// into `out`. False when the sector's place lies past what a file offset reaches, the
// seek fails or the image holds fewer than `count` bytes there. The stream is left after
// what was read.
bool base_sector_read(std::FILE* image, uint64_t lba, int sector_size, uint8_t* out, size_t count);
