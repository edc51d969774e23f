// Any bytes as a raw deflate stream, with an output capacity taken from the first bytes:
// the decoder must stay inside both buffers and end either way.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t capacity = (size_t(data[0]) << 8 | data[1]) % 65536;
    data += 2;
    size -= 2;
    // Exact-size heap copies so that any read or write beyond them is caught.
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> output(capacity);
    InflateState s;
    s.input = input.data();
    s.input_size = input.size();
    s.output = output.data();
    s.output_capacity = capacity;
    int result = inflate_stream(&s);
    if (s.output_pos > capacity || s.input_pos > input.size() || (result != 0 && result != -1)) {
        std::abort();
    }
    return 0;
}
