// Feeds arbitrary disc images to the ISO 9660 reader and the executable loader.
//
// The first input byte picks the layout: with bit 7 set the rest is the image's bytes as
// they are (partial sectors, any header); otherwise the rest is the user data of sectors
// 16, 17, ... wrapped into raw 2352-byte sectors, Mode 1 or Mode 2 by the byte's low bits,
// so the fuzzer reaches the directories without having to write sector headers.

#include "tests/support/fuzz_target.h"
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "port/loader/exe_loader.h"
#include "port/discs/iso9660.h"

namespace {

std::vector<uint8_t> make_image(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    uint8_t layout = data[0];
    data++, size--;
    if (layout & 0x80)
        return std::vector<uint8_t>(data, data + size);
    size_t sectors = 16 + (size + kSectorDataSize - 1) / kSectorDataSize;
    std::vector<uint8_t> image(sectors * kRawSectorSize);
    for (size_t i = 16; i < sectors; i++) {
        uint8_t* s = image.data() + i * kRawSectorSize;
        bool mode1 = (layout >> (i % 7)) & 1;
        s[15] = mode1 ? 1 : 2;
        size_t offset = (i - 16) * kSectorDataSize;
        size_t n = size - offset < kSectorDataSize ? size - offset : kSectorDataSize;
        std::memcpy(s + (mode1 ? 16 : 24), data + offset, n);
    }
    return image;
}

int count_file(const char*, uint32_t, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image = make_image(data, size);
    int fd = memfd_create("fuzz-image", 0);
    if (fd < 0)
        return 0;
    if (!image.empty() && write(fd, image.data(), image.size()) != ssize_t(image.size())) {
        close(fd);
        return 0;
    }
    std::FILE* f = fdopen(dup(fd), "rb");
    if (f) {
        uint32_t lba = 0, len = 0;
        std::string why;
        if (iso_find_file(f, kGameExeNameDisc1, &lba, &len, why)) {
            uint8_t* extent = iso_read_extent(f, lba, len, why);
            std::free(extent);
        }
        int files = 0;
        for (const char* path : {"", "XA", "A/B"})
            iso_walk_dir(f, path, count_file, &files, why);
        std::fclose(f);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string why;
    game_exe_load(path.c_str(), why);
    close(fd);
    return 0;
}
