// Any bytes as a raw deflate stream, with an output capacity taken from the first bytes:
// the decoder must stay inside both buffers and end either way, and zlib is the judge of
// the bytes. Where zlib reaches the end of the stream, ours must produce the same bytes;
// where zlib runs out of input or of room, ours must fail. Where zlib finds the data wrong
// ours may still decode it (an incomplete code used only where it has codes).
#include "tests/support/fuzz_target.h"
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/inflate.h"

namespace {

enum class Verdict { End, OutOfInput, OutOfRoom, Damaged };

Verdict zlib_inflate(const std::vector<uint8_t>& input, std::vector<uint8_t>& output)
{
    z_stream z {};
    if (inflateInit2(&z, -15) != Z_OK) {
        std::abort();
    }
    uint8_t none = 0; // zlib wants pointers even for empty buffers
    z.next_in = input.empty() ? &none : const_cast<uint8_t*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = output.empty() ? &none : output.data();
    z.avail_out = uInt(output.size());
    const int rc = inflate(&z, Z_FINISH);
    const uInt room_left = z.avail_out;
    const uInt input_left = z.avail_in;
    output.resize(z.total_out);
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        return Verdict::End;
    }
    if (rc == Z_BUF_ERROR && room_left == 0 && input_left > 0) {
        return Verdict::OutOfRoom;
    }
    return rc == Z_BUF_ERROR && input_left == 0 ? Verdict::OutOfInput : Verdict::Damaged;
}

} // namespace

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
    std::vector<uint8_t> expected(capacity);
    switch (zlib_inflate(input, expected)) {
    case Verdict::End:
        if (result != 0 || s.output_pos != expected.size() ||
            (!expected.empty() && std::memcmp(output.data(), expected.data(), expected.size()) != 0)) {
            std::abort();
        }
        break;
    case Verdict::OutOfInput:
    case Verdict::OutOfRoom:
        if (result == 0) {
            std::abort();
        }
        break;
    case Verdict::Damaged: break;
    }
    return 0;
}
