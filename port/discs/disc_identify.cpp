#include "port/discs/disc_import.h"
#include "base/data_file.h"

#include "base/iso_record.h"
#include "port/discs/iso9660.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The marker named in one directory sector: the last match wins, 0 for none. A record
// that would run past the sector ends the scan.
int marker_in_sector(const uint8_t* data)
{
    int found = 0;
    IsoRecord rec;
    for (size_t off = 0; base_iso_record(data, kSectorDataSize, off, &rec); off += rec.length) {
        if (rec.name_length >= 10 && std::memcmp(rec.name, "VORL_1.INF", 10) == 0)
            found = 1;
        else if (rec.name_length >= 10 && std::memcmp(rec.name, "VORL_2.INF", 10) == 0)
            found = 2;
    }
    return found;
}

} // namespace

int disc_identify(const char* image_path)
{
    FILE* f = vorl_fopen_data_file(image_path);
    if (!f)
        return 0;
    int disc = 0;
    uint8_t data[kSectorDataSize];
    uint32_t root_lba = 0, root_size = 0;
    // Whatever fails, the image is just not one of the game's discs: no reason is told.
    std::string why;
    // The directory walk is the ISO reader's sector rule with matching of its own: a
    // marker name is a prefix match, and the last match in a sector wins.
    if (iso_root_dir(f, &root_lba, &root_size, why)) {
        const uint64_t root_sectors = base_sector_count(root_size);
        for (uint64_t i = 0; i < root_sectors && disc == 0; ++i) {
            if (root_lba + i > UINT32_MAX || !iso_sector_read(f, uint32_t(root_lba + i), data, why))
                break;
            disc = marker_in_sector(data);
        }
    }
    std::fclose(f);
    return disc;
}
