#pragma once

// Shared by the gallery tests: the synthetic game discs, the small edge-case discs of
// gallery_discs.py, and hand-made game programs with archive tables.

#include "port/gallery/gallery.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/packs/packs_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace gallery_test {

using launcher_test::TempDir;

// The folder a fixture script writes with --out, made once per version of the fixture
// scripts and shared by every test process (as the media discs are): a process that makes
// it writes a folder of its own and renames it into place.
inline std::string shared_fixture(const std::string& name, const std::string& script)
{
    namespace fs = std::filesystem;
    std::string scripts = launcher_test::read_file(script);
    // The scripts, and the registry tables the synthetic game reads its addresses from.
    for (const std::string& root : {host_test::fixtures_dir(), host_test::fixtures_dir() + "/../../game/registry"})
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path().extension() == ".py" || e.path().extension() == ".tsv")
                scripts += e.path().string() + launcher_test::read_file(e.path().string());
    const char* build = std::getenv("VORL_BUILD_DIR");
    const std::string dir = std::string(build ? build : VORL_HOST_TEST_BUILD_DIR) + "/" + name + "-" +
        std::to_string(std::hash<std::string> {}(scripts));
    if (fs::exists(dir + "/done"))
        return dir;
    const std::string temp = dir + ".tmp" + std::to_string(getpid());
    const host_test::RunResult r =
        launcher_test::run({"python3", script, "--out", temp}, {{"PYTHONDONTWRITEBYTECODE", "1"}});
    if (r.code != 0)
        throw std::runtime_error(script + " failed: " + r.err);
    launcher_test::write_file(temp + "/done", "");
    std::error_code ec;
    fs::rename(temp, dir, ec);
    fs::remove_all(temp, ec); // another process was first
    return dir;
}

// The small discs of gallery_discs.py.
inline std::string edge_discs()
{
    static const std::string dir =
        shared_fixture("test_gallery_discs", std::string(VORL_GALLERY_TEST_DIR) + "/gallery_discs.py");
    return dir;
}

// The synthetic game discs of every component, with where their files lie.
class GameDiscs {
public:
    GameDiscs() : dir_(shared_fixture("test_game_discs", host_test::fixtures_dir() + "/make_game_discs.py"))
    {
        std::istringstream rows(launcher_test::read_file(dir_ + "/files.tsv"));
        std::string line;
        while (std::getline(rows, line)) {
            game_discs::File f;
            char path[256];
            if (line[0] != '#' &&
                std::sscanf(line.c_str(), "%d\t%255[^\t]\t%d\t%u", &f.disc, path, &f.lba, &f.size) == 4) {
                f.path = path;
                files_.push_back(f);
            }
        }
    }

    std::string image(int disc) const { return dir_ + "/disc" + std::to_string(disc) + ".bin"; }

    const game_discs::File& file(int disc, const std::string& path) const
    {
        for (const game_discs::File& f : files_)
            if (f.disc == disc && f.path == path)
                return f;
        throw std::out_of_range("no " + path + " on disc " + std::to_string(disc));
    }

private:
    std::string dir_;
    std::vector<game_discs::File> files_;
};

inline const GameDiscs& discs()
{
    static const GameDiscs d;
    return d;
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
        put_u32(exe, gallery_exe_offset(exe, table) + 8ull * entry, sector);
        put_u32(exe, gallery_exe_offset(exe, table) + 8ull * entry + 4, size ? size : static_cast<uint32_t>(data.size()));
    }
};

// Its header says it loads where the retail program does.
inline GalleryBytes program()
{
    GalleryBytes exe(0x97000, 0);
    put_u32(exe, 0x18, 0x80010000u);
    return exe;
}

inline std::vector<int16_t> pcm_of(const std::string& bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

} // namespace gallery_test
