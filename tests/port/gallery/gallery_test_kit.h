#pragma once

// Shared by the gallery tests: the synthetic game discs, the small edge-case discs of
// gallery_discs.py, and hand-made game programs (checked as the loader checks a disc's)
// with archive tables.

#include "port/gallery/gallery.h"
#include "port/loader/exe_loader.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/packs/packs_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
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

// Where the retail program loads, and the size of a program file just long enough for
// every table the gallery reads.
constexpr uint32_t kRetailLoad = 0x80010000u;
constexpr size_t kProgramSize = 0x97000;
constexpr size_t kProgramHeader = 2048;

// `file` with a program header (magic, load address, text size) over its first 2048
// bytes, through the loader's own check: the test fails when that refuses it.
inline GameProgram program_of(GalleryBytes file, uint32_t load, uint64_t text_size)
{
    if (file.size() < kProgramHeader)
        file.resize(kProgramHeader);
    std::fill(file.begin(), file.begin() + kProgramHeader, 0);
    std::memcpy(file.data(), "PS-X EXE", 8);
    put_u32(file, 0x18, load);
    put_u32(file, 0x1C, static_cast<uint32_t>(text_size));
    GameProgram program;
    std::string why;
    EXPECT_EQ(game_program_from_bytes(file.data(), file.size(), &program, why), GameProgramRead::kRead) << why;
    return program;
}

// A zeroed program whose text fills its file.
inline GameProgram program(uint32_t load = kRetailLoad, size_t size = kProgramSize)
{
    return program_of(GalleryBytes(size, 0), load, size - kProgramHeader);
}

// The game program of a disc image, as the gallery reads it.
inline GameProgram disc_program(std::FILE* image)
{
    GameProgram program;
    std::string why;
    EXPECT_EQ(game_program_read(image, GameProgramNames::kDisc1, &program, why), GameProgramRead::kRead) << why;
    return program;
}

// The file offset of `size` bytes at console `address`; throws when they are not all in
// the program's text.
inline size_t text_at(const GameProgram& program, uint64_t address, uint64_t size)
{
    size_t at = 0;
    if (address > UINT32_MAX || !game_program_offset(program, static_cast<uint32_t>(address), size, &at))
        throw std::out_of_range("not in the program's text");
    return at;
}

inline void put_text_u32(GameProgram& program, uint64_t address, uint32_t v)
{
    std::memcpy(&program.file[text_at(program, address, 4)], &v, 4);
}

// An archive builder that places entries on sector boundaries and fills their rows of the
// table at console address `table` in the program.
struct Archive {
    uint32_t table;
    GalleryBytes bytes;

    void add(GameProgram& program, uint32_t entry, const GalleryBytes& data, uint32_t size = 0)
    {
        const uint32_t sector = static_cast<uint32_t>((bytes.size() + 2047) / 2048);
        bytes.resize(static_cast<size_t>(sector) * 2048);
        bytes.insert(bytes.end(), data.begin(), data.end());
        put_text_u32(program, table + 8ull * entry, sector);
        put_text_u32(program, table + 8ull * entry + 4, size ? size : static_cast<uint32_t>(data.size()));
    }
};

inline std::vector<int16_t> pcm_of(const std::string& bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

} // namespace gallery_test
