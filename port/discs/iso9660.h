#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/sector.h"

// Reads files out of a raw disc image (2352-byte sectors) without the console layer's CD
// drive. Every function works on a stream the caller opened for binary reading and
// closes; nothing is kept between calls, so threads may use these freely as long as each
// uses its own stream. A disc image is outside input: malformed directories end a scan,
// they never make a read leave its buffer. Nothing here prints: a failure puts one
// sentence into `why` and its caller words what the user is told.

// Reads the 2048 user-data bytes of sector `lba` into `out`: from byte 16 of the sector
// when its mode byte (byte 15) is 1, else from byte 24 (Mode 2 Form 1). False when the
// seek fails or the sector can't be read whole.
bool iso_sector_read(std::FILE* image, uint32_t lba, uint8_t* out, std::string& why);

// The volume's size in sectors as its primary descriptor declares it (sector 16, the
// little-endian half of the volume space size). False when the image has no readable
// ISO 9660 descriptor.
bool iso_volume_sectors(std::FILE* image, uint32_t* out_sectors, std::string& why);

// The root directory's extent as the primary descriptor gives it: its first sector and
// its size in bytes. False (outs untouched) when the image has no readable ISO 9660
// descriptor.
bool iso_root_dir(std::FILE* image, uint32_t* out_lba, uint32_t* out_size, std::string& why);

// Looks `name` up in the root directory. A name without version also finds the record
// with ";1"; one with ";1" finds only that. True with both outs set on the first match;
// false (outs untouched) when there is none or the image is unreadable or not ISO 9660.
bool iso_find_file(std::FILE* image, const char* name, uint32_t* out_lba, uint32_t* out_size, std::string& why);

// The user data of the sectors of an extent, one after another, in a new malloc'ed
// buffer of size + 2048 bytes (the spare sector lets the last, partial one be read
// whole); the caller frees it with free(). Null when the extent runs past the image,
// memory runs out or a sector can't be read. With size 0 nothing is read and the
// buffer's bytes are undefined.
uint8_t* iso_read_extent(std::FILE* image, uint32_t lba, uint32_t size, std::string& why);

// Called for every file of a walked directory with its name (version cut off, at most 63
// characters), its first sector and its size in bytes. The result is not used.
using IsoWalkCallback = int (*)(const char* name, uint32_t lba, uint32_t size, void* user);

// Calls `callback` for each file of the directory at `path` (folder names joined by '/',
// matched exactly; an empty path is the root) whose name is one plain name: not a folder,
// no '/', '\\' or control character, not "." or "..". A name from a hostile disc can so be
// joined to a folder safely. True when the whole directory was walked; false when the
// image is not ISO 9660, a folder on the path is missing, or a sector can't be read, even
// after some callbacks have run.
bool iso_walk_dir(std::FILE* image, const char* path, IsoWalkCallback callback, void* user, std::string& why);
