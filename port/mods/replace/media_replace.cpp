// A mod's movie or XA file: Mode 2 CD sectors, 2352 bytes each with sync and header or
// 2336 bytes each without. A file may be as long as a whole CD, so it is never read whole:
// the check reads the head of each sector, the drive reads a sector when it needs one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/sector.h"
#include "port/mods/replace/replacements.h"

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kAudioBit = 0x04;
constexpr uint32_t kFrameNumberLimit = 100000;
// What the check looks at in a raw sector: the sub-header and the head of a movie's
// video data (its magic and frame number).
constexpr size_t kHeadFrom = 16;
constexpr size_t kHeadTo = 36;

// `size` bytes at `offset`, all of them or false.
bool read_at(int fd, uint8_t* buf, size_t size, uint64_t offset)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buf + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// Raw bytes kHeadFrom..kHeadTo of sector `index`, placed at the same offsets of `raw`.
bool read_head(const MediaReplacement& media, uint32_t index, uint8_t* raw)
{
    const uint64_t skipped = media.sector_size == kRawSectorSize ? 0 : kHeadFrom;
    const uint64_t at = uint64_t(index) * media.sector_size + kHeadFrom - skipped;
    return read_at(media.fd, raw + kHeadFrom, kHeadTo - kHeadFrom, at);
}

bool audio_sector(const uint8_t* raw) { return (raw[18] & kAudioBit) != 0; }

} // namespace

MediaReplacement::~MediaReplacement()
{
    if (fd >= 0)
        ::close(fd);
}

bool mod_media_read_sector(const MediaReplacement& media, uint32_t index, uint8_t* raw)
{
    if (index >= media.sector_count)
        return false;
    const uint64_t at = uint64_t(index) * media.sector_size;
    if (media.sector_size == kRawSectorSize)
        return read_at(media.fd, raw, kRawSectorSize, at);
    std::memcpy(raw, kSync, sizeof kSync);
    std::memset(raw + sizeof kSync, 0, 4);
    raw[15] = 2;
    return read_at(media.fd, raw + kMode1DataStart, kMode2SectorSize, at);
}

ModStatus mod_check_media(const ModFilePath& source, int is_xa, MediaReplacement& media, std::string& why)
{
    if (media.fd >= 0)
        ::close(media.fd);
    media.sector_size = media.sector_count = media.video_frames = 0;
    media.fd = vorl_open_data_file_in(source.folder.c_str(), source.full().c_str());
    struct stat st {};
    if (media.fd < 0 || ::fstat(media.fd, &st) != 0) {
        why = mod_file_problem(media.fd < 0 && errno == EXDEV ? kDataFileOutside : kDataFileUnreadable, 0);
        return kModError;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size > kModMediaFileMaxSize) {
        why = mod_file_problem(kDataFileTooLarge, kModMediaFileMaxSize);
        return kModError;
    }
    if (size == 0) {
        why = "the file is empty";
        return kModError;
    }
    uint8_t sync[sizeof kSync] = {};
    const bool synced = size >= sizeof sync && read_at(media.fd, sync, sizeof sync, 0) &&
        std::memcmp(sync, kSync, sizeof kSync) == 0;
    if (synced && size % kRawSectorSize == 0) {
        media.sector_size = kRawSectorSize;
    } else if (size % size_t(kMode2SectorSize) == 0) {
        media.sector_size = size_t(kMode2SectorSize);
    } else {
        why = "not Mode 2 CD sectors (2352 or 2336 bytes each), e.g. from psxavenc";
        return kModError;
    }
    media.sector_count = uint32_t(size / media.sector_size);

    char text[192];
    uint8_t raw[kRawSectorSize] = {};
    if (is_xa) {
        bool audio = false;
        for (uint32_t i = 0; i < media.sector_count && !audio; ++i)
            audio = read_head(media, i, raw) && audio_sector(raw);
        if (!audio) {
            why = "no XA audio sectors in the file";
            return kModError;
        }
        std::snprintf(text, sizeof text,
                      "%u sectors; set the media sizes of its channels in data/media.json if they changed",
                      media.sector_count);
        why = text;
        return kModOk;
    }
    for (uint32_t i = 0; i < media.sector_count; ++i) {
        if (!read_head(media, i, raw) || audio_sector(raw) || raw[24] != 0x60 || raw[25] != 0x01)
            continue;
        const uint32_t frame = base_read_le32(raw + 32);
        if (frame < kFrameNumberLimit && frame > media.video_frames)
            media.video_frames = frame;
    }
    if (media.video_frames == 0) {
        why = "no video frames found (not a PS1 STR movie)";
        return kModError;
    }
    std::snprintf(text, sizeof text, "%u frames, %u sectors", media.video_frames, media.sector_count);
    why = text;
    return kModOk;
}
