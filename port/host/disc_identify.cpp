#include "port/host/disc_import.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 2048 user-data bytes of a raw sector: from byte 16 in a mode 1 sector, from byte
// 24 (behind the sub-header) in any other.
bool read_user_data(FILE* f, uint64_t lba, uint8_t out[2048])
{
    uint8_t raw[kRawSectorSize];
    const uint64_t offset = lba * uint64_t(kRawSectorSize);
    if (offset > uint64_t(INT64_MAX) || fseeko(f, off_t(offset), SEEK_SET) != 0)
        return false;
    if (std::fread(raw, 1, sizeof raw, f) != sizeof raw)
        return false;
    std::memcpy(out, raw + (raw[15] == 1 ? 16 : 24), 2048);
    return true;
}

// The marker named in one directory sector: the last match wins, 0 for none. A record
// that would run past the sector ends the scan.
int marker_in_sector(const uint8_t* data)
{
    int found = 0;
    for (size_t off = 0; off < 2048;) {
        const size_t len = data[off];
        if (len == 0 || len < 34 || off + len > 2048)
            break;
        const size_t name_len = data[off + 32];
        if (off + 33 + name_len > 2048)
            break;
        const char* name = reinterpret_cast<const char*>(data + off + 33);
        if (name_len >= 10 && std::memcmp(name, "VORL_1.INF", 10) == 0)
            found = 1;
        else if (name_len >= 10 && std::memcmp(name, "VORL_2.INF", 10) == 0)
            found = 2;
        off += len;
    }
    return found;
}

} // namespace

int disc_identify(const char* image_path)
{
    FILE* f = std::fopen(image_path, "rb");
    if (!f)
        return 0;
    int disc = 0;
    uint8_t data[2048];
    if (read_user_data(f, 16, data) && std::memcmp(data + 1, "CD001", 5) == 0) {
        const uint64_t root_lba = le32(data + 158);
        const uint64_t root_sectors = (uint64_t(le32(data + 166)) + 2047) / 2048;
        for (uint64_t i = 0; i < root_sectors && disc == 0; ++i) {
            if (!read_user_data(f, root_lba + i, data))
                break;
            disc = marker_in_sector(data);
        }
    }
    std::fclose(f);
    return disc;
}
