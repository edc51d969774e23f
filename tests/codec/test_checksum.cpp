#include "codec/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Every length from empty to past several folding blocks, at every alignment of the start
// and carried on from a previous value, against zlib.
TEST(Checksum, MatchesZlibAtEveryLengthAndAlignment)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> data(600);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    for (size_t start = 0; start < 16; ++start) {
        for (size_t n = 0; start + n <= data.size(); ++n) {
            SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(n));
            const uint8_t* p = data.data() + start;
            for (uint32_t before : {0u, 0x12345678u}) {
                ASSERT_EQ(checksum_crc32(before, p, n), uint32_t(crc32(before, p, uInt(n))));
                ASSERT_EQ(checksum_adler32(before | 1, p, n), uint32_t(adler32(before | 1, p, uInt(n))));
            }
        }
    }
}

TEST(Checksum, LongRunsMatchZlib)
{
    std::mt19937 rng(9);
    std::vector<uint8_t> data(size_t(1) << 20);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    std::vector<uint8_t> ones(data.size(), 0xFF); // the largest sums the Adler-32 runs can meet
    for (const auto* d : {&data, &ones}) {
        EXPECT_EQ(checksum_crc32(0, d->data(), d->size()), uint32_t(crc32(0, d->data(), uInt(d->size()))));
        EXPECT_EQ(checksum_adler32(1, d->data(), d->size()), uint32_t(adler32(1, d->data(), uInt(d->size()))));
    }
}

} // namespace
