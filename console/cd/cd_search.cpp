// CdSearchFile: finds a file through the disc's ISO 9660 directories, starting at the
// root directory in sector 22 as the console's discs lay it out.
//
// A disc image is outside input: every record is checked against the sector before its
// fields are read, and names are compared by their recorded length. The search reads the
// image itself through the front end's stream, never through the sector-read hook: the
// directories and marker files it looks at are the inserted disc's own.
#include "base/iso_record.h"
#include "base/log.h"
#include "base/sector.h"
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"

#include <cstring>

namespace {

constexpr int32_t kRootSector = 22;
constexpr int kComponentMax = 16;

// The record of the directory sector that matches the component; false when the sector
// has none (or a malformed record ends it).
bool find_record(const uint8_t* sector, const char* component, IsoRecord* found)
{
    const size_t wanted = std::strlen(component);
    const uint8_t* records = sector + kMode2DataStart;
    IsoRecord rec;
    for (size_t at = 0; base_iso_record(records, kSectorDataSize, at, &rec); at += rec.length) {
        // Identifiers 0x00 and 0x01 are the directory itself and its parent.
        if (rec.name_length > 0 && rec.name[0] > 1 && rec.name_length == wanted &&
            std::memcmp(rec.name, component, wanted) == 0) {
            *found = rec;
            return true;
        }
    }
    return false;
}

// The next component of the path after *rest, advancing *rest past it and its backslash.
void next_component(const char** rest, char* component)
{
    const char* p = *rest;
    ZazE_CD_PathComponent(component, p);
    while (*p && *p != '\\')
        p++;
    if (*p == '\\')
        p++;
    *rest = p;
}

bool read_sector_at(int32_t lba, uint8_t* sector)
{
    return cd_stream_seek_sector(lba) && cd_stream_read_sector(sector);
}

// The stream is where the search begins; false (after its message) when it can't.
bool stream_ready(void)
{
    if (!cd_image.file && !cd_image.memory) {
        ZazE_Log("[Zaz-E] WARNING - CD subsystem is not initialized yet!\n");
        return false;
    }
    if (cd_spooler_streaming()) {
        ZazE_Log("[Zaz-E] CdSearchFile called while in 'CdlReadS'\n");
        return false;
    }
    return true;
}

CdlFILE* search_locked(CdlFILE* fp, const char* name)
{
    uint8_t sector[kRawSectorSize];
    if (!stream_ready() || !read_sector_at(kRootSector, sector))
        return nullptr;
    const char* rest = name;
    if (*rest == '\\')
        rest++;
    char component[kComponentMax + 1];
    next_component(&rest, component);
    for (;;) {
        IsoRecord rec;
        if (!find_record(sector, component, &rec))
            return nullptr;
        const uint32_t extent = rec.extent;
        if (rec.flags & kIsoFlagDirectory) {
            if (!*rest)
                return nullptr;
            next_component(&rest, component);
            if (extent > INT32_MAX || !read_sector_at(int32_t(extent), sector))
                return nullptr;
            continue;
        }
        const size_t id_length = rec.name_length < sizeof fp->name ? rec.name_length : sizeof fp->name;
        std::memcpy(fp->name, rec.name, id_length);
        fp->size = rec.size;
        if (extent > INT32_MAX || !read_sector_at(int32_t(extent), sector))
            return nullptr;
        fp->pos.minute = sector[12];
        fp->pos.second = sector[13];
        fp->pos.sector = sector[14];
        fp->pos.track = 0;
        return fp;
    }
}

} // namespace

int ZazE_CD_PathComponent(char* dest, const char* path)
{
    int n = 0;
    while (n < kComponentMax && path[n] && path[n] != '\\') {
        dest[n] = path[n];
        n++;
    }
    dest[n] = '\0';
    return n;
}

CdlFILE* CdSearchFile(CdlFILE* fp, const char* name)
{
    std::memset(fp, 0, sizeof *fp);
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    if (!cd_image.set)
        return nullptr;
    CdlFILE* found = search_locked(fp, name);
    if (!found)
        std::memset(fp, 0, sizeof *fp);
    return found;
}
