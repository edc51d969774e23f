// Any bytes, taken as a recipe of literal bytes and of copies from earlier in the output,
// so that repeats of every length and distance turn up: the encoder must stay inside its
// input and write a stream from which zlib gives back exactly those bytes.
#include "tests/support/fuzz_target.h"
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/deflate.h"

namespace {

// A byte below 0x80 adds the byte after it; any other, with the two after it, copies
// 3 + (first & 0x7F) * 2 bytes from a distance of 1 to 33000 (reaching past the window),
// byte by byte so that a copy may overlap itself.
std::vector<uint8_t> recipe_output(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < size;) {
        if (data[i] < 0x80) {
            out.push_back(data[i + 1]);
            i += 2;
            continue;
        }
        if (i + 2 >= size) {
            break;
        }
        const size_t length = 3 + size_t(data[i] & 0x7F) * 2;
        const size_t distance = 1 + (size_t(data[i + 1]) << 8 | data[i + 2]) % 33000;
        for (size_t n = 0; n < length; ++n) {
            out.push_back(distance <= out.size() ? out[out.size() - distance] : uint8_t(n));
        }
        i += 3;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so that any read beyond it is caught.
    const std::vector<uint8_t> input = recipe_output(data, size);
    size_t stream_size = 0;
    uint8_t* stream = deflate_zlib(input.data(), input.size(), &stream_size);
    if (stream == nullptr) {
        std::abort();
    }
    std::vector<uint8_t> back(input.size() + 1);
    uLongf back_size = uLongf(back.size());
    const int rc = uncompress(back.data(), &back_size, stream, uLong(stream_size));
    std::free(stream);
    back.resize(back_size);
    if (rc != Z_OK || back != input) {
        std::abort();
    }
    return 0;
}
