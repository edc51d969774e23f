// One directory record of an ISO 9660 directory sector. Disc images are outside input:
// a record is taken only when it lies whole inside the sector's data, name included.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kIsoFlagDirectory = 0x02;

struct IsoRecord {
    uint32_t length; // bytes of the whole record
    uint32_t extent; // first sector of the file or directory
    uint32_t size; // its length in bytes
    uint8_t flags; // kIsoFlagDirectory for a directory
    const uint8_t* name; // the identifier, not terminated
    uint32_t name_length;
};

// The record at `offset` of a directory sector's `size` data bytes, or false where the
// sector's records end: a zero length byte, a record shorter than its header and a
// one-byte name, a record running past the data, or a name running past the record.
bool base_iso_record(const uint8_t* data, size_t size, size_t offset, IsoRecord* record);
