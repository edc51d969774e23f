// Any bytes as a PNG file: the reader must return a picture of the size it reports, or
// null with a message, and never touch memory outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/png_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> input(data, data + size);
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
