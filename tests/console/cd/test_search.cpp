/*
 * Searches small disc images by path and checks the position, size and name that CdSearchFile
 * gives, or its null result and cleared record. Some tests write a real disc and take isoinfo's
 * listing as the reference; others lay out a root directory by hand with record and filler, so
 * that its length bytes can contradict the data. The image set last through ZazE_CD_SetImagePath
 * or ZazE_CD_SetImageMemory is shared state, so a test that searches sets its own first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

using host_test::TempDir;

// Every file isoinfo lists, as the game names it ("\\A\\B\\DEEP.DAT;1").
struct Listed {
    std::string path;
    iso_test::IsoEntry entry;
};

// Joins folder and file name without adding a separator, so it relies on the folder path ending in
// a slash: "/A/B/" and "DEEP.DAT;1" give "\A\B\DEEP.DAT;1". Folders are left out because a search
// does not return them.
std::vector<Listed> listed_files(const std::string& iso)
{
    std::vector<Listed> out;
    for (const iso_test::IsoDir& d : iso_test::isoinfo_listing(iso)) {
        std::string dir = d.path; // "/", "/A/B/"
        for (char& c : dir)
            c = c == '/' ? '\\' : c;
        for (const iso_test::IsoEntry& e : d.entries) {
            if (!e.is_dir)
                out.push_back({dir + e.name, e});
        }
    }
    return out;
}

// A disc with files in the root and in nested folders, written in both sector sizes.
std::string make_search_disc(const TempDir& tmp, const std::string& sector_size)
{
    std::string local = tmp / "deep.dat";
    // 5000 bytes end partway through a third 2048-byte sector, so a size rounded up to whole
    // sectors would fail the comparison.
    host_test::write_file(local, std::string(5000, 'x'));
    return host_test::make_disc(tmp.str(),
                                {"--iso", "--sector-size", sector_size, "--fill", "/:5:10", "--fill", "A:3:3000",
                                 "--file", "A/B/DEEP.DAT=" + local, "--dir", "EMPTY"});
}

enum class Medium { File, Memory };

struct SearchCase {
    const char* sector_size;
    Medium medium;
};

class SearchAgreesWithIsoinfo : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchAgreesWithIsoinfo, EveryListedFileIsFoundWhereIsoinfoSaysItIs)
{
    TempDir tmp;
    std::string cue = make_search_disc(tmp, GetParam().sector_size);
    std::string bin = host_test::bin_of(cue);
    // isoinfo reads the plain ISO written beside the raw image; swapping the four-character
    // extension gives its path.
    std::string iso = bin.substr(0, bin.size() - 4) + ".iso";
    std::string image = host_test::read_file(bin);
    int size = std::stoi(GetParam().sector_size);
    if (GetParam().medium == Medium::File)
        ZazE_CD_SetImagePath(bin.c_str(), 0, size);
    else
        ZazE_CD_SetImageMemory(image.data(), image.size(), 0, size);
    ASSERT_EQ(OpenBinaryImageFile(), 1);

    std::vector<Listed> files = listed_files(iso);
    // The exact count also stops an empty or short listing from letting the loop below pass
    // without checking much.
    ASSERT_EQ(files.size(), 11u); // marker, program, 5 in the root, 3 in A, 1 in A/B
    for (const Listed& f : files) {
        CdlFILE found;
        ASSERT_EQ(CdSearchFile(&found, f.path.c_str()), &found) << f.path;
        EXPECT_EQ(CdPosToInt(&found.pos), int(f.entry.lba)) << f.path;
        EXPECT_EQ(found.pos.track, 0);
        EXPECT_EQ(found.size, f.entry.size) << f.path;
        // strnlen stops at the end of the field, so a name that fills it without a terminator is
        // not read past.
        EXPECT_EQ(std::string(found.name, strnlen(found.name, sizeof found.name)), f.entry.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, SearchAgreesWithIsoinfo,
                         ::testing::Values(SearchCase {"2352", Medium::File}, SearchCase {"2352", Medium::Memory},
                                           SearchCase {"2048", Medium::File}, SearchCase {"2048", Medium::Memory}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             // Gives names such as File2352 and Memory2048: unique, and made only
                             // of letters and digits as the framework requires.
                             return std::string(info.param.medium == Medium::File ? "File" : "Memory") +
                                 info.param.sector_size;
                         });

TEST(CdSearchFile, NamesThatAreNotThereFindNothing)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(make_search_disc(tmp, "2352"));
    ZazE_CD_SetImagePath(bin.c_str(), 0, 2352);
    ASSERT_EQ(OpenBinaryImageFile(), 1);
    const char* missing[] = {
        "\\VORL_2.INF;1", // the other disc's marker
        "\\VORL_1.INF", // without its version
        "\\NOPE\\F0000.DAT;1", // no such folder
        "\\A", // a folder is not a file
        "\\A\\B",
        "\\A\\DEEP.DAT;1", // in the wrong folder
        "\\\x01", // the parent entry's identifier
        "\\",
        "",
    };
    for (const char* name : missing) {
        CdlFILE found;
        // The non-zero fill makes the zero checks below meaningful: size and name can only read as
        // zero if the failed search wrote them.
        std::memset(&found, 0x5A, sizeof found);
        EXPECT_EQ(CdSearchFile(&found, name), nullptr) << name;
        EXPECT_EQ(found.size, 0u) << "the record is cleared";
        EXPECT_EQ(found.name[0], 0);
    }
    CdlFILE found;
    EXPECT_NE(CdSearchFile(&found, "VORL_1.INF;1"), nullptr) << "the leading backslash is optional";
}

TEST(CdSearchFile, ImageNotOpenFindsNothing)
{
    CdlFILE found;
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    EXPECT_EQ(OpenBinaryImageFile(), 0);
    EXPECT_EQ(CdSearchFile(&found, "\\VORL_1.INF;1"), nullptr);
    EXPECT_EQ(ZazE_CD_IsReady(), 0);
}

// A memory image of 23 raw sectors whose root directory (sector 22) holds the given
// records; the file they name starts at sector 3.
std::string image_with_root(const std::string& records)
{
    // No volume descriptor is written, so a search succeeds here only if it goes to sector 22 for
    // the root by itself. User data starts 24 bytes into a raw sector, after the sync, header and
    // subheader.
    std::string image(23 * 2352, '\0');
    std::memcpy(&image[22 * 2352 + 24], records.data(), std::min<size_t>(records.size(), 2048));
    // The header of sector 3 carries its BCD position: 3 + 150 = 153 sectors, or 00:02:03.
    image[3 * 2352 + 12] = 0x00;
    image[3 * 2352 + 13] = 0x02;
    image[3 * 2352 + 14] = 0x03;
    return image;
}

// Builds an ISO 9660 directory record: 33 fixed bytes, the identifier, and a pad byte when the
// identifier's length is even. "FILE.DAT;1" has 10 characters, so it takes 33 + 10 + 1 = 44 bytes.
// A length or id_length of zero or more changes only the byte that states it, not the bytes really
// present, which is how the damaged cases are made.
std::string record(const std::string& id, int length = -1, int id_length = -1)
{
    int n = int(id.size());
    std::string r(size_t(33 + n + (n % 2 == 0 ? 1 : 0)), '\0');
    std::memcpy(&r[33], id.data(), id.size());
    r[0] = char(length >= 0 ? length : int(r.size()));
    // Low bytes of the little-endian extent and size: the file starts at sector 3 and holds 100
    // bytes.
    r[2] = 3;
    r[10] = 100;
    r[32] = char(id_length >= 0 ? id_length : n);
    return r;
}

// Records of another name that take exactly `total` bytes.
std::string filler(int total)
{
    std::string out;
    while (total > 0) {
        // A record's length is one byte, so 255 is the most it can state, and 34 is the least a
        // one-character name needs. Between 256 and 289 the step leaves exactly 34 for the last
        // record: 2048 goes as seven of 255, then 229, then 34. The total must be at least 34.
        int length = total > 255 + 34 ? 255 : (total > 255 ? total - 34 : total);
        std::string r = record("Y");
        r.resize(size_t(length), '\0');
        r[0] = char(length);
        out += r;
        total -= length;
    }
    return out;
}

TEST(CdSearchFile, DamagedDirectoriesEndTheSearchInsideTheSector)
{
    const std::string name = "FILE.DAT;1";
    struct Damaged {
        const char* what;
        std::string records;
    } cases[] = {
        {"record longer than the sector holds", filler(2020) + record(name, 200)},
        {"identifier longer than its record", record(name, 40, 60)},
        {"record shorter than its fixed fields", record(name, 20)},
        {"records fill the sector with no end mark", filler(2048)},
        {"name in a record cut by the sector's end", filler(2038) + record(name).substr(0, 10)},
    };
    for (const Damaged& c : cases) {
        std::string image = image_with_root(c.records);
        ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
        CdlFILE found;
        EXPECT_EQ(CdSearchFile(&found, ("\\" + name).c_str()), nullptr) << c.what;
    }
    // The wanted record is second, at byte 34, so the search has to step over the first by its
    // length.
    std::string good = image_with_root(record("A") + record(name));
    ZazE_CD_SetImageMemory(good.data(), good.size(), 0, 2352);
    CdlFILE found;
    ASSERT_NE(CdSearchFile(&found, ("\\" + name).c_str()), nullptr) << "the same records undamaged";
    EXPECT_EQ(CdPosToInt(&found.pos), 3);
    EXPECT_EQ(found.size, 100u);
}

TEST(CdSearchFile, DirectoryOutsideTheImageFindsNothing)
{
    std::string dir = record("D");
    // Flag 0x02 marks the record as a folder, so the search has to follow its extent to look for
    // the file.
    dir[25] = 0x02;
    dir[2] = char(0xF0);
    // With the low byte 0xF0 this makes sector 0x7F0000F0, whose byte offset at 2352 a sector does
    // not fit in 32 bits.
    dir[5] = 0x7F; // extent far past the image's end
    std::string image = image_with_root(dir);
    ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
    CdlFILE found;
    EXPECT_EQ(CdSearchFile(&found, "\\D\\FILE.DAT;1"), nullptr);
}

TEST(CdSearchFile, PathComponentsAreCutAtSixteenCharacters)
{
    // Sixteen characters and the terminator. The returned length leaves out the terminator and the
    // backslash that ended the component.
    char out[17];
    EXPECT_EQ(ZazE_CD_PathComponent(out, "VORL_1.INF;1"), 12);
    EXPECT_STREQ(out, "VORL_1.INF;1");
    EXPECT_EQ(ZazE_CD_PathComponent(out, "XA\\FILE.XA;1"), 2);
    EXPECT_STREQ(out, "XA");
    EXPECT_EQ(ZazE_CD_PathComponent(out, "ABCDEFGHIJKLMNOPQRSTU"), 16);
    EXPECT_STREQ(out, "ABCDEFGHIJKLMNOP");
}

} // namespace
