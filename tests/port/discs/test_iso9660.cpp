/*
 * Tests the ISO 9660 reader on raw images of 2352-byte sectors: reading a sector, reading a file's
 * extent, finding a name in the root and walking a folder. Each test builds a disc in a temporary
 * folder, with make_disc or a Python snippet, opens it and compares what the reader returns with
 * known content, or with isoinfo's view of the same disc as a plain .iso. Failure tests then cut
 * or patch the image and check the message, and that outputs stay untouched. walk() and
 * extent_bytes() wrap the callback and the allocated buffer for the rest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "port/discs/iso9660.h"
#include "tests/port/host/host_test_util.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

using host_test::TempDir;
using iso_test::File;
using iso_test::open_image;

// Equality covers name, sector and size, so whole walks can be compared as vectors, order
// included.
struct Walked {
    std::string name;
    uint32_t lba;
    uint32_t size;
    bool operator==(const Walked&) const = default;
};

// Callback for iso_walk_dir; user is the vector walk() hands in. The name is copied into a string,
// so nothing here depends on the walk's own buffer afterwards.
int collect(const char* name, uint32_t lba, uint32_t size, void* user)
{
    static_cast<std::vector<Walked>*>(user)->push_back({name, lba, size});
    return 1; // ignored by the walk
}

// The files a walk reported; `walked` says whether it went through, `why` what stopped it.
std::vector<Walked> walk(std::FILE* image, const char* path, bool* walked, std::string* why = nullptr)
{
    // Files reported before a failure stay in the result; the read-error test relies on that.
    std::vector<Walked> out;
    std::string reason;
    *walked = iso_walk_dir(image, path, collect, &out, reason);
    // An empty reason is copied as well, so a success clears what an earlier call left in why.
    if (why)
        *why = reason;
    return out;
}

// Without a ';' find returns npos and the whole name is kept: "DATA;1" gives "DATA", and "DATA"
// stays as it is.
std::string without_version(const std::string& name) { return name.substr(0, name.find(';')); }

// The caller owns the buffer and releases it with free. It holds whole sectors, so the string is
// cut to size. A failed read is recorded and gives an empty string, so the calling test goes on to
// its own comparison.
std::string extent_bytes(std::FILE* image, uint32_t lba, uint32_t size)
{
    std::string why;
    uint8_t* data = iso_read_extent(image, lba, size, why);
    EXPECT_NE(data, nullptr) << why;
    std::string out = data ? std::string(reinterpret_cast<char*>(data), size) : std::string();
    std::free(data);
    return out;
}

// A disc with a root and a MOVIE folder of several sectors, nested folders and files
// that span several sectors.
std::string rich_disc(const TempDir& tmp, const std::string& mode)
{
    std::string local = tmp / "local.dat";
    std::string data;
    // 9000 bytes fill four sectors of 2048 and 808 bytes of a fifth.
    for (int i = 0; i < 9000; i++)
        data += char(i * 31 + 7);
    host_test::write_file(local, data);
    std::string cue = host_test::make_disc(tmp.str(),
                                           {"--mode", mode, "--iso", "--fill", "MOVIE:120:3000", "--fill", "/:60:10",
                                            "--fill", "XA:3:5000", "--file", "A/B/DEEP.DAT=" + local, "--file",
                                            "A/TOP.DAT=" + local, "--dir", "MOVIE2"});
    return host_test::bin_of(cue);
}

class IsoinfoAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(IsoinfoAgreement, WalkFindAndReadMatchIsoinfo)
{
    TempDir tmp;
    std::string bin = rich_disc(tmp, GetParam());
    // The plain image lies beside the raw one under the same name, so only the last four
    // characters change.
    std::string iso = bin.substr(0, bin.size() - 4) + ".iso";
    File image = open_image(bin);
    auto listing = iso_test::isoinfo_listing(iso);
    // Asserted first, because the loop below would pass without a single check if the listing were
    // empty.
    ASSERT_EQ(listing.size(), 6u); // /, /A/, /MOVIE/, /MOVIE2/, /XA/, /A/B/

    int files_checked = 0;
    for (const auto& dir : listing) {
        // isoinfo writes "/A/B/" where the walk takes "A/B". The root's "/" becomes an empty
        // string, on which pop_back must not be called.
        std::string path = dir.path.substr(1, dir.path.size() - 1);
        if (!path.empty())
            path.pop_back(); // "/A/B/" -> "A/B"
        // The walk reports files only and without versions, so the listing is brought to the same
        // form. As vectors compare in order, the walk must also keep isoinfo's order.
        std::vector<Walked> want;
        for (const auto& e : dir.entries) {
            if (!e.is_dir)
                want.push_back({without_version(e.name), e.lba, e.size});
        }
        bool walked = false;
        EXPECT_EQ(walk(image.get(), path.c_str(), &walked), want) << dir.path;
        EXPECT_TRUE(walked) << dir.path;

        // Contents are compared for a sample only: of 120 entries, the eight at 0, 17, 34 and so
        // on up to 119.
        for (size_t i = 0; i < dir.entries.size(); i += 17) {
            const auto& e = dir.entries[i];
            if (e.is_dir)
                continue;
            EXPECT_EQ(extent_bytes(image.get(), e.lba, e.size), iso_test::isoinfo_extract(iso, dir.path + e.name))
                << dir.path << e.name;
            files_checked++;
        }
        // iso_find_file searches the root alone, so entries of other folders can't be looked up
        // with it.
        if (dir.path != "/")
            continue;
        for (const auto& e : dir.entries) {
            uint32_t lba = 0, size = 0;
            std::string why;
            if (e.is_dir)
                continue;
            ASSERT_TRUE(iso_find_file(image.get(), without_version(e.name).c_str(), &lba, &size, why)) << e.name;
            EXPECT_EQ(std::make_tuple(lba, size), std::make_tuple(e.lba, e.size)) << e.name;
        }
    }
    // The sample skips folders, so this makes sure that it did hit files and the content check was
    // not empty.
    EXPECT_GT(files_checked, 10);
}

// In a raw sector the 2048 data bytes start at byte 24 in Mode 2 and at byte 16 in Mode 1, so the
// whole comparison runs once for each layout.
INSTANTIATE_TEST_SUITE_P(Modes, IsoinfoAgreement, ::testing::Values("2", "1"));

TEST(IsoFindFile, NameMatchingRules)
{
    TempDir tmp;
    // sort=False keeps the records in the order they are added. DATA2 then precedes DATA, and a
    // search that stopped at the first name starting with "DATA" would return "two".
    iso_test::run_fixture_python(tmp.str(), R"(
img = di.game_disc(1, sort=False)
img.add_file("DATA2", b"two")
img.add_file("DATA", b"one")
img.add_file("PLAIN.BIN", b"plain", raw_name=True)
img.add_file("SUB/INNER.DAT", b"inner")
img.build()
img.write_raw("d.bin")
)");
    File image = open_image(tmp / "d.bin");
    struct Case {
        const char* name;
        const char* content; // null: not found
    } cases[] = {
        {"DATA", "one"}, // DATA2;1 comes first and must not match
        {"DATA;1", "one"},
        {"DATA2", "two"},
        {"DATA;2", nullptr},
        {"DAT", nullptr}, // a prefix followed by anything but ';'
        {"data", nullptr}, // case matters
        {"PLAIN.BIN", "plain"}, // a record without version
        {"PLAIN.BIN;1", nullptr},
        {"INNER.DAT", nullptr}, // the root only
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Recognizable values, so that a failed search which wrote to either of them is noticed.
        uint32_t lba = 77, size = 88;
        std::string why;
        const bool found = iso_find_file(image.get(), c.name, &lba, &size, why);
        if (!c.content) {
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(why, "The disc image's root folder holds no " + std::string(c.name));
            EXPECT_EQ(std::make_tuple(lba, size), std::make_tuple(77u, 88u)) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << why;
        EXPECT_EQ(extent_bytes(image.get(), lba, size), c.content) << c.name;
    }
}

TEST(IsoFindFile, FolderRecordMatchesByName)
{
    // The directory flag is not looked at: a folder is found like a file.
    TempDir tmp;
    host_test::make_disc(tmp.str(), {"--dir", "XA"});
    File image = open_image(tmp / "disc1.bin");
    uint32_t lba = 0, size = 0;
    std::string why;
    ASSERT_TRUE(iso_find_file(image.get(), "XA", &lba, &size, why)) << why;
    // An empty folder's directory still takes one sector, so this size shows that the folder's own
    // record was found.
    EXPECT_EQ(size, 2048u);
}

TEST(IsoSectorRead, ModeByteOfEachSectorDecides)
{
    TempDir tmp;
    // Volume descriptor in Mode 1, root directory sector in Mode 2, file sectors mixed.
    iso_test::run_fixture_python(tmp.str(), R"(
img = di.game_disc(1, mode=2)
f = img.add_file("MIX.DAT", bytes((i * 5) & 0xFF for i in range(5000)))
img.build()
img.mode_overrides[16] = 1
img.mode_overrides[f.lba + 1] = 1
img.write_raw("d.bin")
)");
    File image = open_image(tmp / "d.bin");
    uint8_t sector[2048];
    std::string why;
    ASSERT_TRUE(iso_sector_read(image.get(), 16, sector, why)) << why;
    // The descriptor's type byte and the standard's identifier. The literal is split because a hex
    // escape runs on over every hex digit, and would swallow the "CD001" after it.
    EXPECT_EQ(std::memcmp(sector,
                          "\x01"
                          "CD001",
                          6),
              0);
    uint32_t lba = 0, size = 0;
    ASSERT_TRUE(iso_find_file(image.get(), "MIX.DAT", &lba, &size, why)) << why;
    std::string data = extent_bytes(image.get(), lba, size);
    // The file's middle sector is in Mode 1 between two in Mode 2, so a reader that settled the
    // mode once per file would go wrong from byte 2048 on. The size is asserted because the loop
    // runs over data.size() and would accept an empty string.
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); i++)
        ASSERT_EQ(uint8_t(data[i]), uint8_t(i * 5)) << i;
}

TEST(IsoSectorRead, ShortOrMissingSectorFails)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {}));
    // One byte short of 17 sectors. The data of sector 16 is all there, as it ends at byte 24 +
    // 2048 = 2072 of 2352, but the read still fails: the raw sector has to be complete.
    std::filesystem::resize_file(bin, 17 * 2352 - 1);
    File image = open_image(bin);
    uint8_t sector[2048];
    std::string why;
    EXPECT_TRUE(iso_sector_read(image.get(), 15, sector, why)) << why;
    EXPECT_FALSE(iso_sector_read(image.get(), 16, sector, why));
    EXPECT_EQ(why, "Sector 16 of the disc image can't be read whole");
    // The highest sector number lies some ten trillion bytes into the file, far more than a 32-bit
    // offset can hold.
    EXPECT_FALSE(iso_sector_read(image.get(), 0xFFFFFFFFu, sector, why));
    EXPECT_EQ(why, "Sector 4294967295 of the disc image can't be read whole");
}

TEST(IsoReadExtent, SizesAndFailures)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {"--iso"}));
    std::string iso = bin.substr(0, bin.size() - 4) + ".iso";
    File image = open_image(bin);
    uint32_t lba = 0, size = 0;
    std::string why;
    ASSERT_TRUE(iso_find_file(image.get(), "QRTX_421.07", &lba, &size, why)) << why;

    // 5000 bytes are three sectors; all of the third is read into the spare room.
    std::string exe = iso_test::isoinfo_extract(iso, "/QRTX_421.07;1");
    uint8_t* data = iso_read_extent(image.get(), lba, 5000, why);
    ASSERT_NE(data, nullptr) << why;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6144), exe.substr(0, 6144));
    std::free(data);

    // An empty extent still gives a buffer, so null can be taken to mean failure and nothing else.
    data = iso_read_extent(image.get(), lba, 0, why);
    EXPECT_NE(data, nullptr) << why;
    std::free(data);

    const uint32_t sectors = uint32_t(std::filesystem::file_size(bin) / 2352);
    // Two bytes ranges just over the end, then two that test the arithmetic. Rounding 0xFFFFFFFF
    // up to sectors in 32 bits would wrap: adding 2047 gives 2046, which is 0 sectors and would
    // seem to fit at sector 0.
    const struct {
        uint32_t lba, size;
    } past_end[] = {{sectors - 1, 2049}, {sectors, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}};
    for (const auto& c : past_end) {
        why.clear();
        EXPECT_EQ(iso_read_extent(image.get(), c.lba, c.size, why), nullptr) << c.lba << "+" << c.size;
        EXPECT_EQ(why, "The file at sector " + std::to_string(c.lba) + " runs past the end of the disc image");
    }
    // The counterpart to the 2049 bytes refused above: exactly one sector at the last position
    // still fits.
    data = iso_read_extent(image.get(), sectors - 1, 2048, why);
    EXPECT_NE(data, nullptr) << why;
    std::free(data);
}

TEST(IsoWalkDir, NamesCutAtVersionOrSixtyThreeCharacters)
{
    TempDir tmp;
    std::string local = tmp / "x";
    host_test::write_file(local, "x");
    std::string long_name(70, 'L');
    host_test::make_disc(tmp.str(),
                         {"--file", "NAMES/" + long_name + "=" + local, "--file", "NAMES/SHORT.TXT=" + local});
    File image = open_image(tmp / "disc1.bin");
    bool walked = false;
    auto files = walk(image.get(), "NAMES", &walked);
    EXPECT_TRUE(walked);
    // Asserted before the elements are used; an index past the end of a vector is undefined.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, std::string(63, 'L'));
    EXPECT_EQ(files[1].name, "SHORT.TXT");
}

// Names a hostile disc could hold, written over plain ones of the same length: the walk
// hands on none that is not one plain name, for callers join them to folders of theirs.
TEST(IsoWalkDir, NamesThatAreNotOnePlainNameArePassedOver)
{
    TempDir tmp;
    std::string local = tmp / "x";
    host_test::write_file(local, "x");
    // Each pair has equal lengths, version included, so a name can be overwritten without touching
    // the length fields or moving the records after it. The name with a NUL is built with an
    // explicit length, or the string would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> renamed = {
        {"ABCDEFGH.STR;1", "../../PW.STR;1"}, {"AB;1", "..;1"}, {"C;1", ".;1"},
        {"AXB.STR;1", "A\\B.STR;1"}, {"AYB.STR;1", std::string("A\x01" "B.STR;1")}, {"AZB.STR;1", "A/B.STR;1"},
        {"DEF;1", std::string("D\0F;1", 5)},
    };
    std::vector<std::string> options = {"--file", "NAMES/GOOD.STR=" + local};
    // The discs are made with the plain names, without ";1"; the version is already there when the
    // bytes are searched below.
    for (const auto& [plain, hostile] : renamed)
        options.insert(options.end(), {"--file", "NAMES/" + without_version(plain) + "=" + local});
    host_test::make_disc(tmp.str(), options);
    std::string bytes = host_test::read_file(tmp / "disc1.bin");
    for (const auto& [plain, hostile] : renamed) {
        ASSERT_EQ(plain.size(), hostile.size());
        // Only the first match is replaced, so each plain name with its version must not occur as
        // the tail of another: a file called ABC would be hit by the search for "C;1".
        const size_t at = bytes.find(plain);
        ASSERT_NE(at, std::string::npos) << plain;
        bytes.replace(at, plain.size(), hostile);
    }
    host_test::write_file(tmp / "disc1.bin", bytes);
    File image = open_image(tmp / "disc1.bin");
    bool walked = false;
    auto files = walk(image.get(), "NAMES", &walked);
    // A name that is passed over doesn't count as an error: the walk goes on and succeeds with the
    // one file left.
    EXPECT_TRUE(walked);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "GOOD.STR");
}

TEST(IsoWalkDir, PathsThatAreNotFolders)
{
    TempDir tmp;
    std::string local = tmp / "x";
    host_test::write_file(local, "x");
    host_test::make_disc(tmp.str(), {"--file", "A/B/F.DAT=" + local, "--dir", "MOVIE"});
    File image = open_image(tmp / "disc1.bin");
    // files counts only what lies directly in the folder, so "A", which holds just the folder B,
    // succeeds with none. That differs from a path that isn't found, where the walk itself fails.
    struct Case {
        const char* path;
        bool walked;
        size_t files;
    } cases[] = {
        {"XA", false, 0}, // no such folder
        {"A/B", true, 1},        {"A", true, 0}, // holds only a folder
        {"MOVIE", true, 0}, // empty
        {"a/b", false, 0}, // exact names
        {"A/B/F.DAT", false, 0}, // a file is no folder
        {"B", false, 0}, // only reachable through A
        {"A/", false, 0}, // an empty name is looked up like any other
        {"/A", false, 0},        {"QRTX_421.07", false, 0},
    };
    for (const auto& c : cases) {
        bool walked = !c.walked;
        std::string why;
        auto files = walk(image.get(), c.path, &walked, &why);
        EXPECT_EQ(walked, c.walked) << c.path;
        EXPECT_EQ(why, c.walked ? "" : "The disc image has no folder " + std::string(c.path));
        EXPECT_EQ(files.size(), c.files) << c.path;
    }
    bool walked = false;
    // The empty path means the root. Its folders A and MOVIE are not among the files reported.
    auto root = walk(image.get(), "", &walked);
    EXPECT_TRUE(walked);
    EXPECT_EQ(root.size(), 2u); // the marker and the executable
}

TEST(IsoWalkDir, ReadErrorAfterSomeFilesStillFails)
{
    TempDir tmp;
    host_test::make_disc(tmp.str(), {"--fill", "MANY:200:1"});
    std::string bin = tmp / "disc1.bin";
    File image = open_image(bin);
    bool walked = false;
    // The undamaged disc first, to show that the shorter list further down comes from the cut.
    size_t all = walk(image.get(), "MANY", &walked).size();
    ASSERT_EQ(all, 200u);
    // Closed before the file is cut, so that no data buffered by the old stream can hide the
    // missing sectors.
    image.reset();
    // MANY's directory starts right after the root's sector: keep only its first sector.
    std::filesystem::resize_file(bin, 24 * 2352);
    image = open_image(bin);
    std::string why;
    auto files = walk(image.get(), "MANY", &walked, &why);
    EXPECT_FALSE(walked);
    EXPECT_EQ(why, "Sector 24 of the disc image can't be read whole");
    // The records of the first sector were handed out before the error, so a caller must look at
    // the result and not take a list with entries for a complete one.
    EXPECT_GT(files.size(), 0u);
    EXPECT_LT(files.size(), 200u);
}

TEST(IsoImages, NotIso9660)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {}));
    std::string data = host_test::read_file(bin);
    // Sector 16 holds the volume descriptor; 24 skips the bytes before its data and 1 the type
    // byte, which leads to the 'C' of "CD001".
    data[16 * 2352 + 24 + 1] = 'X'; // "XD001"
    host_test::write_file(tmp / "bad.bin", data);
    host_test::write_file(tmp / "tiny.bin", std::string(100, '\0'));
    // With 2048-byte sectors the reader's steps of 2352 miss the descriptor: its sector 16 starts
    // at byte 37632, which is inside sector 18 of this image.
    host_test::make_disc(tmp.str(), {"--sector-size", "2048", "--name", "plain"});
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"bad.bin", "The disc image holds no ISO 9660 volume"},
        {"tiny.bin", "Sector 16 of the disc image can't be read whole"},
        {"plain.bin", "The disc image holds no ISO 9660 volume"},
    };
    for (const auto& c : cases) {
        File image = open_image(tmp / c.name);
        // Set to 1 so that the comparison further down can tell whether a failed call wrote to any
        // of them.
        uint32_t lba = 1, size = 1, volume = 1;
        std::string why;
        EXPECT_FALSE(iso_find_file(image.get(), "QRTX_421.07", &lba, &size, why)) << c.name;
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(iso_volume_sectors(image.get(), &volume, why)) << c.name;
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(iso_root_dir(image.get(), &lba, &size, why)) << c.name;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(std::make_tuple(lba, size, volume), std::make_tuple(1u, 1u, 1u)) << c.name;
        bool walked = true;
        EXPECT_TRUE(walk(image.get(), "", &walked, &why).empty()) << c.name;
        EXPECT_FALSE(walked) << c.name;
        EXPECT_EQ(why, c.why);
    }
}

// Directory sectors patched by hand: whatever a record claims, the scan of a sector stops
// before any byte outside it would be read, and the records before it still count.
TEST(IsoMalformedRecords, ScanEndsAtRecordsThatDoNotFit)
{
    // The intact root reports two files, and LAST.DAT makes a third where a patch puts it before
    // the broken record. In the first such case that record starts at 2020 and claims 40 bytes, so
    // it would end at 2060, past the sector's 2048.
    struct Case {
        const char* what;
        const char* patch; // Python: the root's first sector is `s`, its records end at `end`
        bool walked;
        size_t files; // files the root walk reports
        bool found; // whether VORL_1.INF is still found
    } cases[] = {
        {"intact", "pass", true, 2, true},
        {"length past the sector", "fill_to(2020); put(last); s[end] = 40", true, 3, true},
        {"name past the sector", "fill_to(1980); put(last); s[end] = 40; s[end + 32] = 200", true, 3, true},
        {"record shorter than its header", "fill_to(2000); put(last); s[end] = 20; s[end + 32] = 60", true, 3, true},
        {"first record too short", "s[0] = 10", true, 0, false},
        {"zero-length name", "put(bytes([34]) + bytes(33))", true, 2, true},
        {"huge directory length", "img.user[16][166:170] = (0xFFFFFFFF).to_bytes(4, 'little')", false, 0, true},
        {"zero-length root", "img.user[16][166:170] = bytes(4)", true, 0, false},
        {"root past the image", "img.user[16][158:162] = (0xFFFFFFF0).to_bytes(4, 'little')", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The patch runs after build(), since s and end come from the finished sectors, and before
        // the image is written. fill_to keeps each record between 38 and 254 bytes: with 264 to
        // fill, 254 would leave 10, so it takes 214 and then 50.
        iso_test::run_fixture_python(tmp.str(), std::string(R"(
img = di.game_disc(1)
img.build()
s = img.user[img.root.lba]
end = 0
while s[end]:
    end += s[end]
last = di.dir_record(b"LAST.DAT;1", 16, 5)

def put(rec):
    global end
    s[end:end + len(rec)] = rec
    end += len(rec)

def fill_to(pos):
    # Folder records (which the walk skips) of even lengths, so that `last` put next
    # ends exactly at pos.
    i = 0
    pos -= len(last)
    while pos - end > 0:
        n = min(pos - end, 254)
        if 0 < pos - end - n < 38:
            n -= 40
        put(di.dir_record(b"PAD%02d" % i, 0, 0, 2, bytes(n - 38)))
        i += 1
    assert end == pos, (end, pos)
)") + c.patch + R"(
img.write_raw("d.bin")
)");
        File image = open_image(tmp / "d.bin");
        bool walked = !c.walked;
        auto files = walk(image.get(), "", &walked);
        EXPECT_EQ(walked, c.walked);
        // The count is compared only for walks that succeed. A failing one may have reported files
        // already, so the 0 in those rows is not an expectation.
        if (c.walked) {
            EXPECT_EQ(files.size(), c.files);
        }
        uint32_t lba = 0, size = 0;
        std::string why;
        // With the huge directory length the walk fails but the search succeeds, because it ends
        // at the matching record before it gets to the sectors that can't be read.
        EXPECT_EQ(iso_find_file(image.get(), "VORL_1.INF", &lba, &size, why), c.found) << why;
    }
}

} // namespace
