// The read of a sector out of a disc image, against the image's bytes cut out by hand, for
// each sector size an image may have; and the geometry every reader takes from one place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/owned_file.h"
#include "base/sector.h"

namespace {

// Five whole sectors of `size` bytes and a part of a sixth: no two nearby bytes alike, so a
// read from a wrong place shows.
std::string image_bytes(int size)
{
    std::string bytes(size_t(size) * 5 + 1000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

VorlFile image_file(const std::string& bytes)
{
    VorlFile f(std::tmpfile());
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
    }
    return f;
}

class SectorRead : public ::testing::TestWithParam<int> {};

TEST_P(SectorRead, ReadsWhatTheImageHoldsAtTheSectorsPlace)
{
    const int size = GetParam();
    const std::string bytes = image_bytes(size);
    VorlFile image = image_file(bytes);
    ASSERT_NE(image, nullptr);
    const struct {
        uint64_t lba;
        size_t count;
    } cases[] = {
        {0, size_t(size)}, {3, size_t(size)}, {4, size_t(size)}, {2, 24}, {4, 1},
        {5, 1000}, // all the partial sector holds
        {5, 24},
    };
    for (const auto& c : cases) {
        std::string out(c.count, '\x5A');
        ASSERT_TRUE(base_sector_read(image.get(), c.lba, size, reinterpret_cast<uint8_t*>(out.data()), c.count))
            << "sector " << c.lba << ", " << c.count << " bytes";
        EXPECT_EQ(out, bytes.substr(size_t(c.lba) * size_t(size), c.count)) << "sector " << c.lba;
    }
}

TEST_P(SectorRead, SectorsTheImageDoesNotHoldWholeFail)
{
    const int size = GetParam();
    VorlFile image = image_file(image_bytes(size));
    ASSERT_NE(image, nullptr);
    const struct {
        const char* what;
        uint64_t lba;
        size_t count;
    } cases[] = {
        {"more than the partial sector holds", 5, 1001},
        {"the first sector past the end", 6, 1},
        {"far past the end", 1u << 30, 24},
        {"the last place a file offset reaches", uint64_t(INT64_MAX) / uint64_t(size), 1},
        {"past what a file offset reaches", uint64_t(INT64_MAX) / uint64_t(size) + 1, 1},
        {"a place that wraps around 64 bits to the image's start", (UINT64_MAX / uint64_t(size)) + 1, 1},
        {"the largest number", UINT64_MAX, 1},
    };
    for (const auto& c : cases) {
        uint8_t out[kRawSectorSize];
        EXPECT_FALSE(base_sector_read(image.get(), c.lba, size, out, c.count)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SectorRead, ::testing::Values(kRawSectorSize, kMode2SectorSize, kSectorDataSize));

TEST(SectorRead, SizesThatAreNoSectorFail)
{
    VorlFile image = image_file(image_bytes(kRawSectorSize));
    ASSERT_NE(image, nullptr);
    uint8_t out[16];
    for (int size : {0, -1, -kRawSectorSize})
        EXPECT_FALSE(base_sector_read(image.get(), 1, size, out, sizeof out)) << size;
}

TEST(SectorGeometry, CountsAndDataStart)
{
    const struct {
        uint64_t bytes, sectors;
    } counts[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {5000, 3}, {0xFFFFFFFFull, 2097152}};
    for (const auto& c : counts)
        EXPECT_EQ(base_sector_count(c.bytes), c.sectors) << c.bytes;

    uint8_t raw[kRawSectorSize] = {};
    const struct {
        uint8_t mode;
        int start;
    } starts[] = {{1, 16}, {2, 24}, {0, 24}, {0xFF, 24}};
    for (const auto& c : starts) {
        raw[15] = c.mode;
        EXPECT_EQ(base_sector_data_start(raw), c.start) << int(c.mode);
    }
    EXPECT_EQ(kRawSectorSize - kMode2SectorSize, kMode1DataStart); // sync and header
}

} // namespace
