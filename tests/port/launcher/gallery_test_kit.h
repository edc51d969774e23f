#pragma once

// Shared by the gallery tests: the synthetic game discs, the small edge-case discs of
// gallery_discs.py, and hand-made game programs with archive tables.

#include "port/launcher/gallery.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/launcher/launcher_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gallery_test {

using launcher_test::TempDir;

// The game discs of every component, made once per test program.
inline const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

// The folder of gallery_discs.py's images, made once per test program.
inline std::string edge_discs()
{
    static TempDir dir;
    static const bool made = [] {
        const host_test::RunResult r = launcher_test::run(
            {"python3", std::string(VORL_LAUNCHER_TEST_DIR) + "/gallery_discs.py", "--out", dir.str()});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.code == 0;
    }();
    if (!made)
        throw std::runtime_error("gallery_discs.py failed");
    return dir.str();
}

inline void put_u32(GalleryBytes& b, uint64_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}

// A game program just long enough for the entry tables the gallery reads, and an
// archive builder that places entries on sector boundaries and fills their table rows.
struct Archive {
    uint32_t table;
    GalleryBytes bytes;

    void add(GalleryBytes& exe, uint32_t entry, const GalleryBytes& data, uint32_t size = 0)
    {
        const uint32_t sector = static_cast<uint32_t>((bytes.size() + 2047) / 2048);
        bytes.resize(static_cast<size_t>(sector) * 2048);
        bytes.insert(bytes.end(), data.begin(), data.end());
        put_u32(exe, gallery_exe_offset(table) + 8ull * entry, sector);
        put_u32(exe, gallery_exe_offset(table) + 8ull * entry + 4, size ? size : static_cast<uint32_t>(data.size()));
    }
};

inline GalleryBytes program() { return GalleryBytes(0x97000, 0); }

inline std::vector<int16_t> pcm_of(const std::string& bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

} // namespace gallery_test
