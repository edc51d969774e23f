#include "base/sector.h"

#include <sys/types.h>

#include <cstdint>

bool base_sector_read(std::FILE* image, uint64_t lba, int sector_size, uint8_t* out, size_t count)
{
    // A hostile directory may name any sector: one whose place no offset holds is absent,
    // never a wrapped seek to some other place of the image.
    if (sector_size <= 0 || lba > uint64_t(INT64_MAX) / uint64_t(sector_size))
        return false;
    if (fseeko(image, off_t(lba * uint64_t(sector_size)), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, count, image) == count;
}
