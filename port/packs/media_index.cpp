/*
 * Lists the XA and STR files of two disc images, lays mod rows over them and finds which file
 * holds the sector being played. A build clears both tables, has the directory walk feed
 * media_index_add the table to fill, and runs mods_lay_over last, so mods win over the discs.
 * Registrations sit in their own array and may come before or after a build. Playback queries go
 * through s_cd, then search the same tables.
 */
#include "port/packs/media_index.h"

#include "console/cd/vorl_cd.h"
#include "port/discs/iso9660.h"
#include "port/packs/pack_media.h"

#include "base/data_file.h"
#include "base/sector.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kDiscs = 2;
constexpr int kModRowsMax = 64;
constexpr int64_t kSectorsPerSecond = 150;
// Where the media files lie on the game's discs, walked in this order.
const char* const kMediaFolders[] = {"XA", "MOVIE", "MOVIE2"};

std::vector<MediaEntry> s_discs[kDiscs];
// Kept apart from the index, which a build clears; the first s_mod_count slots are in use.
ModMediaEntry s_mods[kModRowsMax];
int s_mod_count = 0;
MediaCdQueries s_cd {};

// Index rows and mod rows are both cut here, so an overlong name still matches its mod in
// mods_lay_over.
void name_copy(char (&dest)[24], const char* name) { std::snprintf(dest, sizeof dest, "%s", name); }

bool ends_with(const char* name, size_t n, const char* suffix)
{
    const size_t s = std::strlen(suffix);
    return n >= s && std::memcmp(name + n - s, suffix, s) == 0;
}

// A mod changes the place and size of rows with its exact name and adds none for a name the disc
// lacks. Registration order decides: of two mods for one name, the later wins.
void mods_lay_over()
{
    for (int i = 0; i < s_mod_count; ++i) {
        const ModMediaEntry& mod = s_mods[i];
        for (MediaEntry& row : s_discs[mod.disc]) {
            if (std::strcmp(row.name, mod.name) == 0) {
                row.start_lba = mod.start_lba;
                row.sectors = mod.sectors;
            }
        }
    }
}

// The first row of the kind that holds the sector (unsigned 32-bit ranges).
const MediaEntry* row_holding(int disc, uint32_t sector, int is_xa)
{
    for (const MediaEntry& row : s_discs[disc]) {
        // The first comparison guards the unsigned subtraction, which would wrap for a sector
        // before the start. With start 100 and 10 sectors, 109 gives 9 and matches, 110 gives 10
        // and doesn't.
        if (row.is_xa == is_xa && row.start_lba <= sector && sector - row.start_lba < row.sectors)
            return &row;
    }
    return nullptr;
}

int64_t sector_ms(uint32_t sector, uint32_t start)
{
    // Multiplied before dividing to keep the milliseconds: 225 sectors in gives 225000 / 150 =
    // 1500.
    return (int64_t(sector) - int64_t(start)) * 1000 / kSectorsPerSecond;
}

int cd_stream_position() { return s_cd.stream_position ? s_cd.stream_position() : vorl_cd_stream_position(); }
int cd_xa_channel() { return s_cd.xa_channel ? s_cd.xa_channel() : vorl_cd_get_xa_channel(); }
int cd_position() { return s_cd.position ? s_cd.position() : vorl_cd_get_position(); }

} // namespace

int media_index_add(const char* name, uint32_t lba, uint32_t size, void* user)
{
    const size_t n = std::strlen(name);
    // Leaves room for one character before ".XA"; a bare ".STR" gets past this and is refused
    // below.
    if (n < 4)
        return 0;
    int is_xa = 1;
    if (!ends_with(name, n, ".XA")) {
        // A name needs something before ".STR".
        if (n == 4 || !ends_with(name, n, ".STR"))
            return 0;
        is_xa = 0;
    }
    MediaEntry row {};
    name_copy(row.name, name);
    row.start_lba = lba;
    row.sectors = uint32_t(base_sector_count(size));
    row.is_xa = is_xa;
    static_cast<std::vector<MediaEntry>*>(user)->push_back(row);
    return 0;
}

void media_index_build(const char* disc1_path, const char* disc2_path)
{
    const char* paths[kDiscs] = {disc1_path, disc2_path};
    for (int d = 0; d < kDiscs; ++d) {
        // Cleared before the open, so a null path or an image that won't open leaves the disc
        // without rows.
        s_discs[d].clear();
        std::FILE* image = paths[d] ? vorl_fopen_data_file(paths[d]) : nullptr;
        if (!image)
            continue;
        // A folder the disc lacks just adds no rows.
        std::string unwalked;
        for (const char* folder : kMediaFolders)
            iso_walk_dir(image, folder, media_index_add, &s_discs[d], unwalked);
        std::fclose(image);
    }
    mods_lay_over();
}

void media_register_mod(int disc, const char* name, uint32_t start_lba, uint32_t sectors)
{
    // The cast turns a negative disc into a huge number, so one comparison refuses both ends.
    if (unsigned(disc) >= unsigned(kDiscs) || s_mod_count >= kModRowsMax)
        return;
    ModMediaEntry& row = s_mods[s_mod_count++];
    row.disc = disc;
    name_copy(row.name, name);
    row.start_lba = start_lba;
    row.sectors = sectors;
    mods_lay_over();
}

int media_now_playing(int disc, char* name, size_t name_size, int64_t* time_ms)
{
    if (unsigned(disc) >= unsigned(kDiscs))
        return 0;
    const int stream = cd_stream_position();
    // A stream sector that lies in no movie falls through to the XA query.
    if (stream >= 0) {
        if (const MediaEntry* movie = row_holding(disc, uint32_t(stream), 0)) {
            std::snprintf(name, name_size, "%s", movie->name);
            *time_ms = sector_ms(uint32_t(stream), movie->start_lba);
            return 1;
        }
    }
    const int channel = cd_xa_channel();
    if (channel < 0)
        return 0;
    const uint32_t position = uint32_t(cd_position());
    if (const MediaEntry* xa = row_holding(disc, position, 1)) {
        // Channel 3 of "A.XA" reads "A.XA.ch03".
        std::snprintf(name, name_size, "%s.ch%02d", xa->name, channel);
        *time_ms = sector_ms(position, xa->start_lba);
        return 1;
    }
    return 0;
}

// Indexes directly, so disc must be 0 or 1. The reference is to the live table, which a build or
// reset clears.
const std::vector<MediaEntry>& media_index_entries(int disc) { return s_discs[disc]; }

void media_index_set_cd_queries(const MediaCdQueries* queries) { s_cd = queries ? *queries : MediaCdQueries {}; }

void media_index_reset(void)
{
    for (auto& rows : s_discs)
        rows.clear();
    // The queries in s_cd stay as they were set.
    s_mod_count = 0;
}
