// File search over directory sectors made of arbitrary bytes: the first byte is the
// length of the searched path, then the path, then the bytes of sectors 22 and on of a
// memory image.
#include "tests/support/fuzz_target.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t path_length = data[0] % 48;
    if (size < 1 + path_length)
        return 0;
    std::string path(reinterpret_cast<const char*>(data + 1), path_length);
    const uint8_t* body = data + 1 + path_length;
    size_t body_size = size - 1 - path_length;
    // Sectors 22 to 25 get the bytes from their data on (byte 24), like a Mode 2 image.
    std::vector<uint8_t> image(26 * 2352, 0);
    for (size_t s = 0; s < 4 && s * 2048 < body_size; s++) {
        size_t n = std::min<size_t>(2048, body_size - s * 2048);
        std::memcpy(&image[(22 + s) * 2352 + 24], body + s * 2048, n);
    }
    ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
    CdlFILE file;
    CdSearchFile(&file, path.c_str());
    return 0;
}
