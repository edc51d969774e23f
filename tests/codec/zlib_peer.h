// zlib as the independent peer of the codec tests: what it writes of a whole input.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace zlib_peer {

// The whole of `data` deflated through a stream its caller set up (its format, level and
// header chosen there); the stream is ended.
inline std::vector<uint8_t> deflate_all(z_stream& z, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace zlib_peer
