// Any bytes as a PNG file: the reader must return a picture of the size it reports, or
// null with a message, and never touch memory outside its buffers.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/checksum.h"
#include "codec/png_read.h"

namespace {

// Mutations almost never keep a chunk's CRC right, and the reader stops at the first
// wrong one: for half of the inputs the CRCs are made right so the decoding is reached.
void fix_chunk_crcs(std::vector<uint8_t>& png)
{
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint8_t* p = &png[pos];
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (length > png.size() - pos - 12) {
            return;
        }
        const uint32_t crc = checksum_crc32(0, &png[pos + 4], length + 4);
        uint8_t* out = &png[pos + 8 + length];
        out[0] = uint8_t(crc >> 24);
        out[1] = uint8_t(crc >> 16);
        out[2] = uint8_t(crc >> 8);
        out[3] = uint8_t(crc);
        pos += 12 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> input(data, data + size);
    if (size > 0 && (data[size - 1] & 1) != 0) {
        fix_chunk_crcs(input);
    }
    int width = -1;
    int height = -1;
    char message[128] = "";
    uint8_t* pixels = png_decode(input.data(), input.size(), &width, &height, message, sizeof message);
    if (pixels == nullptr) {
        if (message[0] == '\0' || width != -1 || height != -1) {
            std::abort();
        }
        return 0;
    }
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        std::abort();
    }
    // Touch every byte so that a short result buffer shows up.
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; ++i) {
        sum += pixels[i];
    }
    std::free(pixels);
    return int(sum & 0);
}
