// Which disc image is in the drive, and the front end's own stream over it.
#include "console/cd/cd_internal.h"
#include "base/data_file.h"
#include "base/sector.h"
#include "console/cd/cd_position.h"
#include "console/cd/vorl_cd.h"
#include "base/log.h"

#include <cstring>

// The one image setting, guarded by cd_image_mutex(). The disc is either an open file or a memory
// block; where both are present the stream functions use the file.
CdImageSetting cd_image = {0, {0}, 1, kRawSectorSize, 0, nullptr, nullptr, 0, 0};
// Stands in the path field of a memory image, so the path is not empty and the log has a name to
// show.
const char kCdMemoryPath[] = "_MEMORY";

std::mutex& cd_image_mutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

// A path too long for the field is cut off, and null becomes the empty path.
void copy_path(const char* path) { std::snprintf(cd_image.path, sizeof cd_image.path, "%s", path ? path : ""); }

// 0 or less keeps the earlier value, so a host can change the image without repeating its layout.
void take_track_and_size(int track, int sector_size)
{
    if (track > 0)
        cd_image.track = track;
    if (sector_size > 0)
        cd_image.sector_size = sector_size;
}

void close_stream_file(void)
{
    if (cd_image.file)
        std::fclose(cd_image.file);
    // Cleared at once: the stream functions take a non-null file as open.
    cd_image.file = nullptr;
}

// Only whole sectors count: 5000 bytes of 2352-byte sectors are 2 frames.
int64_t image_frames(int64_t bytes) { return cd_image.sector_size > 0 ? bytes / cd_image.sector_size : 0; }

} // namespace

static size_t cd_stream_read(void* buffer, size_t size, size_t count)
{
    if (cd_image.file)
        return std::fread(buffer, size, count, cd_image.file);
    if (!cd_image.memory)
        return 0;
    // A memory stream copies what the block holds and still reports every item read.
    uint64_t want = uint64_t(size) * count;
    uint64_t have = 0;
    // A cursor before the block or past its end leaves `have` at 0, so nothing outside the block
    // is read.
    if (cd_image.cursor >= 0 && uint64_t(cd_image.cursor) < cd_image.memory_size)
        have = cd_image.memory_size - uint64_t(cd_image.cursor);
    uint64_t n = want < have ? want : have;
    if (n)
        std::memcpy(buffer, cd_image.memory + cd_image.cursor, n);
    // Moves by the amount asked for, even past the end, so sector-sized reads keep the cursor on
    // sector boundaries.
    cd_image.cursor += int64_t(want);
    return count;
}

// Returns 0 on success, as fseeko does. For a memory block any position is accepted, since
// cd_stream_read checks the cursor itself.
int cd_stream_seek(int64_t offset, int whence)
{
    if (cd_image.file)
        return fseeko(cd_image.file, offset, whence);
    if (whence == SEEK_SET)
        cd_image.cursor = offset;
    else if (whence == SEEK_CUR)
        cd_image.cursor += offset;
    else if (whence == SEEK_END)
        cd_image.cursor = int64_t(cd_image.memory_size) + offset;
    return 0;
}

static int64_t cd_stream_tell(void)
{
    if (cd_image.file)
        return ftello(cd_image.file);
    return cd_image.cursor;
}

int cd_stream_is_open(void) { return cd_image.file != nullptr || cd_image.memory != nullptr; }

// Returns 1 on success, the reverse of cd_stream_seek. The product is 64-bit because sector
// 1,000,000 of a raw image starts at byte 2,352,000,000, beyond a 32-bit int.
int cd_stream_seek_sector(int32_t lba)
{
    if (lba < 0 || cd_image.sector_size <= 0)
        return 0;
    return cd_stream_seek(int64_t(lba) * cd_image.sector_size, SEEK_SET) == 0;
}

// Fills a whole raw sector whatever the image holds, so the buffer must have room for
// kRawSectorSize bytes. Smaller sectors are read aside and get their header built around them.
int cd_stream_read_sector(uint8_t* sector)
{
    int size = cd_image.sector_size;
    if (size == kRawSectorSize)
        return cd_stream_read(sector, kRawSectorSize, 1) == 1;
    if (size <= 0 || size > kRawSectorSize)
        return 0;
    // Noted before the read moves on, as the sector number comes from it: byte 20480 of a
    // 2048-byte image is sector 10.
    int64_t at = cd_stream_tell();
    uint8_t data[kRawSectorSize];
    if (at < 0 || cd_stream_read(data, size_t(size), 1) != 1)
        return 0;
    cd_synthesise_sector(int32_t(at / size), data, size, sector);
    return 1;
}

void cd_synthesise_sector(int32_t lba, const uint8_t* data, int data_size, uint8_t* sector)
{
    std::memset(sector, 0, kMode2DataStart);
    // The sync pattern: ten 0xFF bytes between the zeros that the line above left at bytes 0 and
    // 11.
    std::memset(sector + 1, 0xFF, 10);
    CdlLOC loc;
    CdIntToPos(lba, &loc);
    sector[12] = loc.minute;
    sector[13] = loc.second;
    sector[14] = loc.sector;
    // The header's mode byte; the bytes from here to the data stay zero.
    sector[15] = 2;
    // At most kSectorDataSize bytes are taken; what follows them is zeroed up to the raw size, so
    // no checksum is worked out.
    int n = data_size < kSectorDataSize ? data_size : kSectorDataSize;
    std::memcpy(sector + kMode2DataStart, data, size_t(n));
    std::memset(sector + kMode2DataStart + n, 0, size_t(kRawSectorSize - kMode2DataStart - n));
}

// The caller holds cd_image_mutex(), which is not recursive; OpenBinaryImageFile is the entry that
// takes it. A memory image is only counted and rewound, a file is closed and opened anew.
int cd_open_image_locked(void)
{
    if (cd_image.memory && !cd_image.file) {
        cd_image.frames = image_frames(int64_t(cd_image.memory_size));
        cd_image.cursor = 0;
        ZazE_Log("[Zaz-E] Using '%s' image, sector size: %d, frames: %d\n", cd_image.path, cd_image.sector_size,
                 int(cd_image.frames));
        return 1;
    }
    // The old file goes first, so when the new one is not found the drive is left without an open
    // image.
    close_stream_file();
    cd_image.file = vorl_fopen_data_file(cd_image.path);
    if (!cd_image.file) {
        ZazE_Log_At("OpenBinaryImageFile", "CD image '%s' not found.\n", cd_image.path);
        return 0;
    }
    // The size is where the end lies; the second seek puts the stream back at sector 0.
    fseeko(cd_image.file, 0, SEEK_END);
    cd_image.frames = image_frames(ftello(cd_image.file));
    fseeko(cd_image.file, 0, SEEK_SET);
    ZazE_Log("[Zaz-E] Using '%s' image, sector size: %d, frames: %d\n", cd_image.path, cd_image.sector_size,
             int(cd_image.frames));
    return 1;
}

// A path means an image file: a memory block given before no longer stands for the disc.
void ZazE_CD_SetImagePath(const char* path, int track, int sector_size)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    // Only the setting changes here: the file is opened by a later cd_open_image_locked.
    cd_image.set = 1;
    copy_path(path);
    cd_image.memory = nullptr;
    cd_image.memory_size = 0;
    take_track_and_size(track, sector_size);
}

void ZazE_CD_SetImageMemory(const void* memory, uint64_t size, int track, int sector_size)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    cd_image.set = 1;
    copy_path(kCdMemoryPath);
    // An open file would win over the block in the stream functions, so it has to go.
    close_stream_file();
    // The block is not copied: it belongs to the caller and must stay valid while it is the disc.
    cd_image.memory = static_cast<const uint8_t*>(memory);
    cd_image.cursor = 0;
    cd_image.memory_size = size;
    take_track_and_size(track, sector_size);
}

// Changes and opens the image under one lock, keeping the track and sector size of the last one. 0
// means the new file did not open and the drive is now empty.
int ZazE_CD_SwapImage(const char* path)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    close_stream_file();
    copy_path(path);
    cd_image.memory = nullptr;
    cd_image.memory_size = 0;
    return cd_open_image_locked();
}

int ZazE_CD_GetImageInfo(const char** path, const void** memory, uint32_t* size, int* sector_size)
{
    // The caller gets its own copy: a disc swap may rewrite the setting meanwhile.
    thread_local char path_copy[sizeof cd_image.path];
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    if (!cd_image.set)
        return 0;
    // The path handed out stays valid until the same thread asks again; for a memory image it is
    // null instead.
    std::memcpy(path_copy, cd_image.path, sizeof path_copy);
    if (path)
        *path = cd_image.memory ? nullptr : path_copy;
    if (memory)
        *memory = cd_image.memory;
    // The size of the memory block; for an image file it is 0.
    if (size)
        *size = uint32_t(cd_image.memory_size);
    if (sector_size)
        *sector_size = cd_image.sector_size;
    return 1;
}

int OpenBinaryImageFile(void)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    return cd_open_image_locked();
}

int ZazE_CD_IsImageOpen(void)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    return cd_stream_is_open();
}

int ZazE_CD_IsReady(void)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    // Without an image from the host the answer is a quiet 0; the warning is for one that was set
    // but is not open yet.
    if (!cd_image.set)
        return 0;
    if (cd_stream_is_open())
        return 1;
    ZazE_Log("[Zaz-E] WARNING - CD subsystem is not initialized yet!\n");
    return 0;
}
