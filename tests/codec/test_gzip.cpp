// The gzip reader against zlib's gzip writer: a member with a name, a comment, an extra
// field and a header CRC inflates to what was written; a damaged trailer, a cut member,
// an unknown flag and a refusing taker all fail.
#include "codec/gzip.h"

#include "tests/codec/zlib_peer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes gzip_of(const Bytes& data, bool with_header_fields)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    static char name[] = "subs.tar", comment[] = "a comment";
    static Bytes extra = {'V', 'L', 2, 0, 1, 2};
    gz_header header {};
    if (with_header_fields) {
        header.name = reinterpret_cast<Bytef*>(name);
        header.comment = reinterpret_cast<Bytef*>(comment);
        header.extra = extra.data();
        header.extra_len = unsigned(extra.size());
        header.hcrc = 1;
        EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    }
    return zlib_peer::deflate_all(z, data);
}

bool read(const Bytes& gz, Bytes& out, size_t refuse_after = SIZE_MAX)
{
    out.clear();
    return gzip_inflate(gz.data(), gz.size(), [&](const uint8_t* p, uint64_t n) {
        out.insert(out.end(), p, p + n);
        return out.size() <= refuse_after;
    });
}

TEST(Gzip, ReadsWhatZlibWritesAndRefusesDamage)
{
    Bytes data(300000);
    std::mt19937 rng(7);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i % 1000 < 500 ? rng() : 'a');
    Bytes out;
    for (bool fields : {false, true}) {
        const Bytes gz = gzip_of(data, fields);
        EXPECT_TRUE(read(gz, out)) << fields;
        EXPECT_EQ(out, data) << fields;
    }
    const Bytes gz = gzip_of(data, true);
    Bytes bad_crc = gz;
    bad_crc[bad_crc.size() - 8] ^= 1;
    Bytes bad_length = gz;
    bad_length[bad_length.size() - 1] ^= 1;
    const Bytes cut(gz.begin(), gz.end() - 9);
    Bytes reserved_flag = gz;
    reserved_flag[3] |= 0x20;
    const Bytes not_gzip(data.begin(), data.begin() + 100);
    for (const Bytes* damaged : std::initializer_list<const Bytes*> {&bad_crc, &bad_length, &cut, &reserved_flag, &not_gzip})
        EXPECT_FALSE(read(*damaged, out));
    EXPECT_FALSE(read(gz, out, 1000)) << "the taker refused";
}

} // namespace
