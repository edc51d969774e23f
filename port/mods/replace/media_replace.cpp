// A mod's movie or XA file: Mode 2 CD sectors, 2352 bytes each with sync and header or
// 2336 bytes each without, held as raw 2352-byte sectors for the CD sector hook.
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/sector.h"
#include "port/mods/common/file_io.h"
#include "port/mods/replace/replacements.h"

namespace {

constexpr size_t kMode2Size = 2336;
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kAudioBit = 0x04;
constexpr uint32_t kFrameNumberLimit = 100000;

bool audio_sector(const uint8_t* raw) { return (raw[18] & kAudioBit) != 0; }

} // namespace

int mod_check_media(const std::string& path, int is_xa, MediaReplacement& media, std::string& message)
{
    std::vector<uint8_t> file;
    if (!file_read_all(path, kModMediaFileMaxSize, file, message))
        return 2;
    if (file.empty()) {
        message = "the file is empty";
        return 2;
    }
    const bool sync = file.size() >= sizeof kSync && std::memcmp(file.data(), kSync, sizeof kSync) == 0;
    size_t sector_size;
    if (sync && file.size() % kRawSectorSize == 0) {
        sector_size = kRawSectorSize;
    } else if (file.size() % kMode2Size == 0) {
        sector_size = kMode2Size;
    } else {
        message = "not Mode 2 CD sectors (2352 or 2336 bytes each), e.g. from psxavenc";
        return 2;
    }
    media.sector_count = uint32_t(file.size() / sector_size);
    if (sector_size == kRawSectorSize) {
        media.data = std::move(file);
    } else {
        media.data.assign(size_t(media.sector_count) * kRawSectorSize, 0);
        for (size_t i = 0; i < media.sector_count; ++i) {
            uint8_t* raw = &media.data[i * kRawSectorSize];
            std::memcpy(raw, kSync, sizeof kSync);
            raw[15] = 2;
            std::memcpy(raw + 16, &file[i * kMode2Size], kMode2Size);
        }
    }

    char text[192];
    if (is_xa) {
        bool audio = false;
        for (size_t i = 0; i < media.sector_count && !audio; ++i)
            audio = audio_sector(&media.data[i * kRawSectorSize]);
        if (!audio) {
            message = "no XA audio sectors in the file";
            return 2;
        }
        std::snprintf(text, sizeof text,
                      "%u sectors; set the media sizes of its channels in data/media.json if they changed",
                      media.sector_count);
        message = text;
        return 0;
    }
    for (size_t i = 0; i < media.sector_count; ++i) {
        const uint8_t* raw = &media.data[i * kRawSectorSize];
        if (audio_sector(raw) || raw[24] != 0x60 || raw[25] != 0x01)
            continue;
        const uint32_t frame = base_read_le32(raw + 32);
        if (frame < kFrameNumberLimit && frame > media.video_frames)
            media.video_frames = frame;
    }
    if (media.video_frames == 0) {
        message = "no video frames found (not a PS1 STR movie)";
        return 2;
    }
    std::snprintf(text, sizeof text, "%u frames, %u sectors", media.video_frames, media.sector_count);
    message = text;
    return 0;
}
