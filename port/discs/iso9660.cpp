#include "port/discs/iso9660.h"

#include "base/byte_order.h"
#include "base/iso_record.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kDescriptorLba = 16;
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kVolumeSpaceOffset = 80;
constexpr size_t kWalkNameSize = 64;

struct Extent {
    uint32_t lba;
    uint32_t size;
};

uint64_t sector_count(uint32_t bytes) { return (uint64_t {bytes} + kSectorDataSize - 1) / kSectorDataSize; }

bool read_root(std::FILE* image, Extent* root)
{
    uint8_t pvd[kSectorDataSize];
    if (iso_sector_read(image, kDescriptorLba, pvd) != 0)
        return false;
    if (std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    const uint8_t* rec = pvd + kRootRecordOffset;
    *root = {base_read_le32(rec + 2), base_read_le32(rec + 10)};
    return true;
}

enum class Scan { kEnd, kStopped, kReadError };

// Hands every record of a directory, sector by sector, to `visit` until it returns true.
template <class Visit> Scan scan_dir(std::FILE* image, Extent dir, Visit visit)
{
    uint64_t sectors = sector_count(dir.size);
    uint8_t sector[kSectorDataSize];
    for (uint64_t i = 0; i < sectors; i++) {
        uint64_t lba = uint64_t {dir.lba} + i;
        if (lba > UINT32_MAX || iso_sector_read(image, uint32_t(lba), sector) != 0)
            return Scan::kReadError;
        IsoRecord rec;
        for (size_t offset = 0; base_iso_record(sector, kSectorDataSize, offset, &rec); offset += rec.length) {
            if (visit(rec))
                return Scan::kStopped;
        }
    }
    return Scan::kEnd;
}

// The extent of the first record of a directory that `match` accepts.
template <class Match> Scan find_record(std::FILE* image, Extent dir, Match match, Extent* found)
{
    return scan_dir(image, dir, [&](const IsoRecord& rec) {
        if (!match(rec))
            return false;
        *found = {rec.extent, rec.size};
        return true;
    });
}

bool name_matches_file(const IsoRecord& rec, std::string_view wanted)
{
    if (rec.name_length < wanted.size() || std::memcmp(rec.name, wanted.data(), wanted.size()) != 0)
        return false;
    return rec.name_length == wanted.size() || rec.name[wanted.size()] == ';';
}

bool is_subdirectory(const IsoRecord& rec, std::string_view wanted)
{
    return (rec.flags & kIsoFlagDirectory) && rec.name_length == wanted.size() &&
        std::memcmp(rec.name, wanted.data(), wanted.size()) == 0;
}

// Callers join walked names to folders of their own, so a name must be one plain name:
// no separator, no control character, not "." or ".." once the version is cut off. A
// disc is outside data; a record that breaks this is passed over.
bool is_plain_name(const IsoRecord& rec)
{
    size_t length = 0;
    while (length < rec.name_length && rec.name[length] != ';') {
        const uint8_t c = rec.name[length];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
        length++;
    }
    const std::string_view name(reinterpret_cast<const char*>(rec.name), length);
    return !name.empty() && name != "." && name != "..";
}

bool is_walked_file(const IsoRecord& rec)
{
    if (rec.flags & kIsoFlagDirectory || rec.name_length == 0)
        return false;
    return is_plain_name(rec);
}

// The walk's name: cut at the version's ';' and to what the buffer holds.
void copy_walk_name(const IsoRecord& rec, char* out)
{
    size_t n = 0;
    while (n < rec.name_length && n < kWalkNameSize - 1 && rec.name[n] != ';') {
        out[n] = char(rec.name[n]);
        n++;
    }
    out[n] = '\0';
}

// Whether the image holds every sector of an extent; a stream whose size can't be told
// is given the benefit of the doubt (the sector reads will tell).
bool image_holds(std::FILE* image, uint32_t lba, uint32_t size)
{
    if (fseeko(image, 0, SEEK_END) != 0)
        return true;
    off_t bytes = ftello(image);
    if (bytes < 0)
        return true;
    uint64_t image_sectors = uint64_t(bytes) / kRawSectorSize;
    return uint64_t {lba} + sector_count(size) <= image_sectors;
}

} // namespace

int iso_sector_read(std::FILE* image, uint32_t lba, uint8_t* out)
{
    uint8_t raw[kRawSectorSize];
    if (fseeko(image, off_t(lba) * kRawSectorSize, SEEK_SET) != 0)
        return -1;
    if (std::fread(raw, 1, sizeof raw, image) != sizeof raw)
        return -1;
    size_t start = raw[15] == 1 ? 16 : 24;
    std::memcpy(out, raw + start, kSectorDataSize);
    return 0;
}

int iso_find_file(std::FILE* image, const char* name, uint32_t* out_lba, uint32_t* out_size)
{
    Extent root;
    if (!read_root(image, &root) || sector_count(root.size) == 0)
        return -1;
    std::string_view wanted(name);
    Extent found {};
    auto match = [&](const IsoRecord& rec) { return name_matches_file(rec, wanted); };
    if (find_record(image, root, match, &found) != Scan::kStopped)
        return -1;
    *out_lba = found.lba;
    *out_size = found.size;
    return 0;
}

uint8_t* iso_read_extent(std::FILE* image, uint32_t lba, uint32_t size)
{
    // An extent running past the image's end could never be read whole: refuse it before
    // a claimed size of up to 4 GiB costs an allocation of that size.
    if (size > 0 && !image_holds(image, lba, size))
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(uint64_t {size} + kSectorDataSize));
    if (!buffer)
        return nullptr;
    for (uint64_t offset = 0; offset < size; offset += kSectorDataSize) {
        uint64_t sector = uint64_t {lba} + offset / kSectorDataSize;
        if (sector > UINT32_MAX || iso_sector_read(image, uint32_t(sector), buffer + offset) != 0) {
            std::free(buffer);
            return nullptr;
        }
    }
    return buffer;
}

int iso_walk_dir(std::FILE* image, const char* path, IsoWalkCallback callback, void* user)
{
    Extent dir;
    if (!read_root(image, &dir))
        return -1;
    // Components are taken literally: "A/" asks for a folder with an empty name inside A.
    std::string_view rest(path ? path : "");
    bool more = !rest.empty();
    while (more) {
        size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        more = slash != std::string_view::npos;
        if (more)
            rest = rest.substr(slash + 1);
        if (sector_count(dir.size) == 0)
            return -1;
        auto match = [&](const IsoRecord& rec) { return is_subdirectory(rec, component); };
        if (find_record(image, dir, match, &dir) != Scan::kStopped)
            return -1;
    }
    Scan scan = scan_dir(image, dir, [&](const IsoRecord& rec) {
        if (is_walked_file(rec)) {
            char name[kWalkNameSize];
            copy_walk_name(rec, name);
            callback(name, rec.extent, rec.size, user);
        }
        return false;
    });
    return scan == Scan::kReadError ? -1 : 0;
}

int iso_root_dir(std::FILE* image, uint32_t* out_lba, uint32_t* out_size)
{
    Extent root;
    if (!read_root(image, &root))
        return -1;
    *out_lba = root.lba;
    *out_size = root.size;
    return 0;
}

int iso_volume_sectors(std::FILE* image, uint32_t* out_sectors)
{
    uint8_t pvd[kSectorDataSize];
    if (iso_sector_read(image, kDescriptorLba, pvd) != 0 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return -1;
    *out_sectors = base_read_le32(pvd + kVolumeSpaceOffset);
    return 0;
}
