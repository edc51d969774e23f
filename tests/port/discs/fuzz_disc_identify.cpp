// Disc identification over hostile images: the input is the root directory (its first
// bytes choose the directory's length and the mode) of an otherwise valid raw image.
#include "tests/support/fuzz_target.h"
#include "port/discs/disc_import.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers that run side by side from overwriting each other's image.
    static const std::string path = "/tmp/vorl-fuzz-identify-" + std::to_string(getpid()) + ".bin";
    if (size < 5)
        return 0;
    // This claimed length is independent of the bytes that follow, so a directory may run far past
    // the image's end.
    uint32_t root_len;
    std::memcpy(&root_len, data, 4);
    const uint8_t mode = data[4] & 1 ? 1 : 2;
    data += 5;
    size -= 5;
    // Rounded up, so 2049 bytes take two sectors; no bytes at all leave an image that ends with
    // sector 17.
    const size_t root_sectors = (size + 2047) / 2048;
    std::vector<uint8_t> img((18 + root_sectors) * 2352);
    const size_t user_at = mode == 1 ? 16 : 24;
    for (size_t lba = 0; lba < 18 + root_sectors; ++lba)
        img[lba * 2352 + 15] = mode;
    uint8_t* pvd = &img[16 * 2352 + user_at];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    const uint32_t root_lba = 18;
    // Offsets 158 and 166 hold the root directory's first sector and its length in bytes, low byte
    // first.
    std::memcpy(pvd + 158, &root_lba, 4);
    std::memcpy(pvd + 166, &root_len, 4);
    for (size_t i = 0; i < size; ++i)
        img[(18 + i / 2048) * 2352 + user_at + i % 2048] = data[i];

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    const int disc = disc_identify(path.c_str());
    // Any answer but 0, 1 or 2 becomes a crash that the fuzzer reports.
    if (disc < 0 || disc > 2)
        __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
