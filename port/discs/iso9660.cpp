#include "port/discs/iso9660.h"

#include "base/byte_order.h"
#include "base/iso_record.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t kDescriptorLba = 16;
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kVolumeSpaceOffset = 80;
constexpr size_t kWalkNameSize = 64;

struct Extent {
    uint32_t lba;
    uint32_t size;
};

bool fail(std::string& why, std::string text)
{
    why = std::move(text);
    return false;
}

// The user data of sector `lba`; a number past 32 bits is a sector no disc has.
bool user_data_read(std::FILE* image, uint64_t lba, uint8_t* out, std::string& why)
{
    uint8_t raw[kRawSectorSize];
    if (lba > UINT32_MAX || !base_sector_read(image, lba, kRawSectorSize, raw, sizeof raw))
        return fail(why, "Sector " + std::to_string(lba) + " of the disc image can't be read whole");
    std::memcpy(out, raw + base_sector_data_start(raw), kSectorDataSize);
    return true;
}

// The user data of the primary volume descriptor, when the image has one.
bool read_descriptor(std::FILE* image, uint8_t* pvd, std::string& why)
{
    if (!user_data_read(image, kDescriptorLba, pvd, why))
        return false;
    if (std::memcmp(pvd + 1, "CD001", 5) != 0)
        return fail(why, "The disc image holds no ISO 9660 volume");
    return true;
}

bool read_root(std::FILE* image, Extent* root, std::string& why)
{
    uint8_t pvd[kSectorDataSize];
    if (!read_descriptor(image, pvd, why))
        return false;
    const uint8_t* rec = pvd + kRootRecordOffset;
    *root = {base_read_le32(rec + 2), base_read_le32(rec + 10)};
    return true;
}

enum class Scan { kEnd, kStopped, kReadError };

// Hands every record of a directory, sector by sector, to `visit` until it returns true.
template <class Visit> Scan scan_dir(std::FILE* image, Extent dir, Visit visit, std::string& why)
{
    const uint64_t sectors = base_sector_count(dir.size);
    uint8_t sector[kSectorDataSize];
    for (uint64_t i = 0; i < sectors; i++) {
        if (!user_data_read(image, uint64_t {dir.lba} + i, sector, why))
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
template <class Match> Scan find_record(std::FILE* image, Extent dir, Match match, Extent* found, std::string& why)
{
    return scan_dir(
        image, dir,
        [&](const IsoRecord& rec) {
            if (!match(rec))
                return false;
            *found = {rec.extent, rec.size};
            return true;
        },
        why);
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
    return uint64_t {lba} + base_sector_count(size) <= image_sectors;
}

// Follows the folders of `path` from the root down to the directory it names.
bool find_folder(std::FILE* image, std::string_view path, Extent* dir, std::string& why)
{
    if (!read_root(image, dir, why))
        return false;
    // Components are taken literally: "A/" asks for a folder with an empty name inside A.
    std::string_view rest = path;
    bool more = !rest.empty();
    while (more) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        more = slash != std::string_view::npos;
        if (more)
            rest = rest.substr(slash + 1);
        auto match = [&](const IsoRecord& rec) { return is_subdirectory(rec, component); };
        const Scan scan = find_record(image, *dir, match, dir, why);
        if (scan == Scan::kReadError)
            return false;
        if (scan == Scan::kEnd)
            return fail(why, "The disc image has no folder " + std::string(path));
    }
    return true;
}

} // namespace

bool iso_sector_read(std::FILE* image, uint32_t lba, uint8_t* out, std::string& why)
{
    return user_data_read(image, lba, out, why);
}

bool iso_find_file(std::FILE* image, const char* name, uint32_t* out_lba, uint32_t* out_size, std::string& why)
{
    Extent root;
    if (!read_root(image, &root, why))
        return false;
    std::string_view wanted(name);
    Extent found {};
    auto match = [&](const IsoRecord& rec) { return name_matches_file(rec, wanted); };
    const Scan scan = find_record(image, root, match, &found, why);
    if (scan == Scan::kReadError)
        return false;
    if (scan == Scan::kEnd)
        return fail(why, "The disc image's root folder holds no " + std::string(wanted));
    *out_lba = found.lba;
    *out_size = found.size;
    return true;
}

uint8_t* iso_read_extent(std::FILE* image, uint32_t lba, uint32_t size, std::string& why)
{
    // An extent running past the image's end could never be read whole: refuse it before
    // a claimed size of up to 4 GiB costs an allocation of that size.
    if (size > 0 && !image_holds(image, lba, size)) {
        fail(why, "The file at sector " + std::to_string(lba) + " runs past the end of the disc image");
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(uint64_t {size} + kSectorDataSize));
    if (!buffer) {
        fail(why, "There is no memory for a file of " + std::to_string(size) + " bytes");
        return nullptr;
    }
    for (uint64_t offset = 0; offset < size; offset += kSectorDataSize) {
        if (!user_data_read(image, uint64_t {lba} + offset / kSectorDataSize, buffer + offset, why)) {
            std::free(buffer);
            return nullptr;
        }
    }
    return buffer;
}

bool iso_walk_dir(std::FILE* image, const char* path, IsoWalkCallback callback, void* user, std::string& why)
{
    Extent dir;
    if (!find_folder(image, path ? path : "", &dir, why))
        return false;
    const Scan scan = scan_dir(
        image, dir,
        [&](const IsoRecord& rec) {
            if (is_walked_file(rec)) {
                char name[kWalkNameSize];
                copy_walk_name(rec, name);
                callback(name, rec.extent, rec.size, user);
            }
            return false;
        },
        why);
    return scan != Scan::kReadError;
}

bool iso_root_dir(std::FILE* image, uint32_t* out_lba, uint32_t* out_size, std::string& why)
{
    Extent root;
    if (!read_root(image, &root, why))
        return false;
    *out_lba = root.lba;
    *out_size = root.size;
    return true;
}

bool iso_volume_sectors(std::FILE* image, uint32_t* out_sectors, std::string& why)
{
    uint8_t pvd[kSectorDataSize];
    if (!read_descriptor(image, pvd, why))
        return false;
    *out_sectors = base_read_le32(pvd + kVolumeSpaceOffset);
    return true;
}
