// Reading one sector of the disc image for the drive, straight or through the read hook.
// The drive keeps its own file handle, separate from the front end's stream, and opens
// it again whenever the image path changed (that is how a disc swap reaches the drive).
#include "console/cd/cd_drive_state.h"
#include "base/data_file.h"
#include "base/sector.h"
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"

#include <cstring>

namespace {

// Guarded by cd_image_mutex().
std::FILE* reader_file = nullptr;
// The path reader_file was opened from, empty while it is closed. It has the size of
// cd_image.path, which is copied here whole.
char reader_path[2048];

void close_reader(void)
{
    if (reader_file)
        std::fclose(reader_file);
    reader_file = nullptr;
    reader_path[0] = '\0';
}

int read_memory_sector(int32_t lba, int size, uint8_t* sector)
{
    // The caller has checked lba and size, so the 64-bit sum can't wrap. In a 4096-byte block of
    // 2048-byte sectors, sector 1 ends at 4096 and is read; sector 2 would end at 6144 and fails.
    uint64_t offset = uint64_t(lba) * uint64_t(size);
    if (offset + uint64_t(size) > cd_image.memory_size)
        return 0;
    const uint8_t* at = cd_image.memory + offset;
    if (size == kRawSectorSize)
        std::memcpy(sector, at, kRawSectorSize);
    else
        cd_synthesise_sector(lba, at, size, sector);
    return 1;
}

int read_file_sector(int32_t lba, int size, uint8_t* sector)
{
    if (!cd_image.path[0])
        return 0;
    if (!reader_file || std::strcmp(reader_path, cd_image.path) != 0) {
        // Closing first means a failed open leaves no handle and an empty path, so the next read
        // tries again.
        close_reader();
        reader_file = vorl_fopen_data_file(cd_image.path);
        if (!reader_file)
            return 0;
        std::memcpy(reader_path, cd_image.path, sizeof reader_path);
    }
    if (size == kRawSectorSize)
        return base_sector_read(reader_file, uint64_t(lba), size, sector, kRawSectorSize);
    uint8_t data[kSectorDataSize];
    // Caps the read at the data buffer: a 2336-byte sector gives its first 2048 bytes, a 512-byte
    // one all 512.
    const size_t want = size_t(size < kSectorDataSize ? size : kSectorDataSize);
    if (!base_sector_read(reader_file, uint64_t(lba), size, data, want))
        return 0;
    cd_synthesise_sector(lba, data, int(want), sector);
    return 1;
}

} // namespace

void cd_image_reader_close(void)
{
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    close_reader();
}

int vorl_cd_read_image_sector(int32_t lba, uint8_t* sector)
{
    // Checked before the number is cast to unsigned, where a negative one would become a huge
    // offset.
    if (lba < 0)
        return 0;
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    int size = cd_image.sector_size;
    if (!cd_image.set || size <= 0 || size > kRawSectorSize)
        return 0;
    if (cd_image.memory)
        return read_memory_sector(lba, size, sector);
    return read_file_sector(lba, size, sector);
}

int vorl_cd_read_raw_sector(int32_t lba, uint8_t* sector) { return vorl_cd_read_image_sector(lba, sector); }

void vorl_cd_set_read_hook(vorl_cd_read_hook_fn hook, uint64_t user)
{
    // Hook and user change together under the lock, so a read never pairs one hook with another's
    // user value.
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    cd_drive.read_hook = hook;
    cd_drive.hook_user = user;
}

int vorl_cd_read_sector(int32_t lba, uint8_t* sector)
{
    vorl_cd_read_hook_fn hook;
    uint64_t user;
    {
        std::lock_guard<std::mutex> lock(cd_state_mutex());
        hook = cd_drive.read_hook;
        user = cd_drive.hook_user;
    }
    // Called with no lock held, so a hook may itself read the image or set another hook. A read
    // already past the copy still calls the old hook after a change, so what its user value refers
    // to must outlive that call.
    return hook ? hook(lba, sector, user) : vorl_cd_read_image_sector(lba, sector);
}
