// Opening the imported discs for the mods and finding files in their folders, checked
// against isoinfo's reading of the same fixture images.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "port/mods/replace/disc_images.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

namespace fs = std::filesystem;
using host_test::TempDir;

// Builds small discs in temporary folders, opens them with disc_images_open and looks files up
// with disc_find_file. A Fixture names two forms of one disc: the raw bin goes to the code under
// test, the iso to isoinfo, whose reading gives the expected bytes, sectors and sizes. The
// DiscImages record carries the open discs and the game program from the opening to the lookups.
// The remaining tests cover discs that can't be opened and paths that can't be found.
struct Fixture {
    std::string bin;
    std::string iso;
};

// A disc 1 with the game program, media folders and a folder of generated files, in raw
// form and in the plain 2048-byte form isoinfo reads.
Fixture make_disc1(const TempDir& tmp, int mode, const std::vector<std::string>& extra = {})
{
    // Neither length is a whole number of 2048-byte sectors: 6244 bytes is three sectors and 100
    // bytes, 5000 is two and 904.
    host_test::write_file(tmp / "xa.bin", std::string(3 * 2048 + 100, 'x'));
    host_test::write_file(tmp / "movie.bin", std::string(5000, 'm'));
    std::vector<std::string> options = {"--disc",
                                        "1",
                                        "--mode",
                                        std::to_string(mode),
                                        "--iso",
                                        "--file",
                                        "XA/VORL13.XA=" + (tmp / "xa.bin"),
                                        "--file",
                                        "MOVIE/F001.STR=" + (tmp / "movie.bin"),
                                        "--file",
                                        "MOVIE/F002.STR=" + (tmp / "movie.bin"),
                                        "--fill",
                                        "SITE:30:3000"};
    options.insert(options.end(), extra.begin(), extra.end());
    const std::string cue = host_test::make_disc(tmp.str(), options);
    // The iso lies beside the cue under the same stem, so the last four characters are swapped:
    // "a.cue" gives "a.iso". The cue path has to end in a three-letter extension.
    return {host_test::bin_of(cue), cue.substr(0, cue.size() - 4) + ".iso"};
}

// "VORL13.XA;1" gives "VORL13.XA"; without a semicolon find returns npos and substr keeps the
// whole name.
std::string without_version(const std::string& name) { return name.substr(0, name.find(';')); }

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(DiscImages, OpenReadsTheGameProgramAsIsoinfoDoes)
{
    // The sector's data starts at a different offset in each mode, so the program is read from
    // both kinds of image.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        TempDir tmp;
        const Fixture disc1 = make_disc1(tmp, mode);
        DiscImages images;
        std::string why;
        ASSERT_TRUE(disc_images_open(images, disc1.bin.c_str(), nullptr, why)) << why;
        EXPECT_NE(images.disc[0], nullptr);
        EXPECT_EQ(images.disc[1], nullptr);
        EXPECT_EQ(why, "");
        const std::string expected = iso_test::isoinfo_extract(disc1.iso, "/QRTX_421.07;1");
        // If isoinfo gave nothing, the comparison below would accept an empty program.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::string(images.program.file.begin(), images.program.file.end()), expected);

        disc_images_close(images);
        EXPECT_EQ(images.disc[0], nullptr);
        EXPECT_TRUE(images.program.file.empty());
    }
}

TEST(DiscImages, BothDiscsAndAMissingDisc2)
{
    TempDir tmp;
    const Fixture disc1 = make_disc1(tmp, 2);
    const std::string disc2 = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "2"}));
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, disc1.bin.c_str(), disc2.c_str(), why));
    EXPECT_NE(images.disc[1], nullptr);

    // Opening again replaces what the record held; a disc 2 that isn't there is no error.
    ASSERT_TRUE(disc_images_open(images, disc1.bin.c_str(), (tmp / "nothing.bin").c_str(), why));
    // Null here shows that the handle from the first opening is gone, not carried over.
    EXPECT_EQ(images.disc[1], nullptr);
    EXPECT_FALSE(images.program.file.empty());
}

// A good disc 2 is passed in every case, so it can't stand in for disc 1, and each failure has to
// leave the program empty with the same message.
TEST(DiscImages, ImportDisc1First)
{
    TempDir tmp;
    const std::string disc2 = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "2"}));
    const std::string no_program =
        host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "1", "--exe", "none", "--name", "noexe"}));
    // The cases below keep bare pointers into these strings, so they have to be named variables
    // that outlive the loop.
    const std::string garbage = tmp / "garbage.bin", missing = tmp / "missing.bin";
    // Forty whole raw sectors, so the length fits a disc image and only the content is wrong.
    host_test::write_file(garbage, std::string(40 * 2352, '\x5a'));
    const struct {
        const char* label;
        const char* disc1;
    } cases[] = {
        {"null", nullptr},
        {"empty", ""},
        {"missing file", missing.c_str()},
        {"disc 2 given as disc 1", disc2.c_str()},
        {"no game program", no_program.c_str()},
        {"not a disc", garbage.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DiscImages images;
        std::string why;
        EXPECT_FALSE(disc_images_open(images, c.disc1, disc2.c_str(), why));
        EXPECT_EQ(why, "import disc 1 first");
        EXPECT_TRUE(images.program.file.empty());
    }
}

// The directory still lists the program but its data is cut off, so opening gets past the search
// and fails in the read, with a message of its own.
TEST(DiscImages, GameProgramCutShort)
{
    TempDir tmp;
    const Fixture disc1 = make_disc1(tmp, 2);
    uint32_t exe_lba = 0;
    for (const iso_test::IsoDir& dir : iso_test::isoinfo_listing(disc1.iso)) {
        for (const iso_test::IsoEntry& e : dir.entries) {
            if (dir.path == "/" && e.name == "QRTX_421.07;1")
                exe_lba = e.lba;
        }
    }
    // Zero means the listing had no such file, and the cut below would then fall in the wrong
    // place.
    ASSERT_NE(exe_lba, 0u);
    // Keeps sectors 0 to exe_lba, so just the program's first sector remains. The sector number
    // comes from the iso, but the bin's sectors are 2352 bytes long: a program at sector 24 would
    // leave 25 * 2352 = 58800 bytes.
    fs::resize_file(disc1.bin, uintmax_t(exe_lba + 1) * 2352);
    DiscImages images;
    std::string why;
    EXPECT_FALSE(disc_images_open(images, disc1.bin.c_str(), nullptr, why));
    EXPECT_EQ(why, "can't read the game program from disc 1");
    EXPECT_TRUE(images.program.file.empty());
}

TEST(DiscFindFile, EveryFileOfEveryFolderAsIsoinfoListsIt)
{
    TempDir tmp;
    const Fixture disc1 = make_disc1(tmp, 2);
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, disc1.bin.c_str(), nullptr, why));
    int checked = 0;
    for (const iso_test::IsoDir& dir : iso_test::isoinfo_listing(disc1.iso)) {
        // The paths tried here are a folder and a file name, and the root has no folder name to
        // give.
        if (dir.path == "/")
            continue;
        // Drops the slash at each end: "/XA/" becomes "XA".
        const std::string folder = dir.path.substr(1, dir.path.size() - 2);
        for (const iso_test::IsoEntry& e : dir.entries) {
            if (e.is_dir)
                continue;
            // As a mod spells it: lower case, no version.
            const std::string path = lower(folder + "/" + without_version(e.name));
            SCOPED_TRACE(path);
            uint32_t lba = 1, size = 1;
            EXPECT_EQ(disc_find_file(images.disc[0], path.c_str(), &lba, &size), 1);
            EXPECT_EQ(lba, e.lba);
            EXPECT_EQ(size, e.size);
            ++checked;
        }
    }
    // One XA file, two movies and the 30 files of SITE; the count also keeps an empty listing from
    // passing.
    EXPECT_EQ(checked, 33);
}

TEST(DiscFindFile, NotFoundZeroesTheOutValuesAbsentDiscLeavesThem)
{
    TempDir tmp;
    const Fixture disc1 = make_disc1(tmp, 2);
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, disc1.bin.c_str(), nullptr, why));
    // Besides absent names these cover a file without its folder, a folder without a file, a
    // missing extension, a version suffix and a file used as a folder.
    for (const char* path : {"XA/NONE.XA", "NOPE/VORL13.XA", "VORL13.XA", "XA/", "xa/vorl13", "xa/vorl13.xa;1",
                             "XA/VORL13.XA/X", "movie", ""}) {
        SCOPED_TRACE(path);
        // Starting from 7 shows that the zeros were written by the call.
        uint32_t lba = 7, size = 7;
        EXPECT_EQ(disc_find_file(images.disc[0], path, &lba, &size), 0);
        EXPECT_EQ(lba, 0u);
        EXPECT_EQ(size, 0u);
    }
    uint32_t lba = 7, size = 7;
    // With no disc the call returns 0 and leaves both values at 7, unlike a failed search.
    EXPECT_EQ(disc_find_file(nullptr, "XA/VORL13.XA", &lba, &size), 0);
    EXPECT_EQ(lba, 7u);
    EXPECT_EQ(size, 7u);

    // An image that isn't a disc finds nothing.
    host_test::write_file(tmp / "garbage.bin", std::string(40 * 2352, '\x5a'));
    iso_test::File garbage = iso_test::open_image(tmp / "garbage.bin");
    // lba still holds 7 from the call above, so the zero expected next has to come from this one.
    EXPECT_EQ(disc_find_file(garbage.get(), "XA/VORL13.XA", &lba, &size), 0);
    EXPECT_EQ(lba, 0u);
}

} // namespace
