#pragma once

// Helpers of the replacement-file tests: the synthetic game discs opened as the mods open
// them, entries read straight from the raw images (not through the ISO reader), and
// files made by the outside tools the tests check against (sox, ImageMagick).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/game_discs.h"
#include "tests/port/host/host_test_util.h"

namespace replace_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string string_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// `size` user-data bytes from sector `lba` on of a raw Mode 2 Form 1 image.
inline Bytes image_user_data(const std::string& image, uint32_t lba, uint32_t size)
{
    std::ifstream f(image, std::ios::binary);
    Bytes out;
    for (uint32_t s = lba; out.size() < size; ++s) {
        char data[2048];
        f.seekg(std::streamoff(s) * 2352 + 24);
        f.read(data, sizeof data);
        out.insert(out.end(), data, data + std::min<size_t>(2048, size - out.size()));
    }
    return out;
}

// An archive entry as the disc stores it, from the generator's manifests.
inline Bytes stored_entry(const game_discs::Discs& d, int disc, const std::string& archive, int number)
{
    const game_discs::File& f = d.file(disc, archive);
    const game_discs::Entry& e = d.entry(archive, number);
    return image_user_data(d.image(disc), uint32_t(f.lba) + e.sector, e.stored);
}

// Runs a peer tool; the test fails when it can't.
inline void must_run(const std::vector<std::string>& argv)
{
    const host_test::RunResult r = host_test::run(argv);
    ASSERT_EQ(r.code, 0) << argv[0] << ": " << r.err;
}

} // namespace replace_test
