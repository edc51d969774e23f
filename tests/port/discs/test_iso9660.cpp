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

struct Walked {
    std::string name;
    uint32_t lba;
    uint32_t size;
    bool operator==(const Walked&) const = default;
};

int collect(const char* name, uint32_t lba, uint32_t size, void* user)
{
    static_cast<std::vector<Walked>*>(user)->push_back({name, lba, size});
    return 1; // ignored by the walk
}

std::vector<Walked> walk(std::FILE* image, const char* path, int* result)
{
    std::vector<Walked> out;
    *result = iso_walk_dir(image, path, collect, &out);
    return out;
}

std::string without_version(const std::string& name) { return name.substr(0, name.find(';')); }

std::string extent_bytes(std::FILE* image, uint32_t lba, uint32_t size)
{
    uint8_t* data = iso_read_extent(image, lba, size);
    EXPECT_NE(data, nullptr);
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
    std::string iso = bin.substr(0, bin.size() - 4) + ".iso";
    File image = open_image(bin);
    auto listing = iso_test::isoinfo_listing(iso);
    ASSERT_EQ(listing.size(), 6u); // /, /A/, /MOVIE/, /MOVIE2/, /XA/, /A/B/

    int files_checked = 0;
    for (const auto& dir : listing) {
        std::string path = dir.path.substr(1, dir.path.size() - 1);
        if (!path.empty())
            path.pop_back(); // "/A/B/" -> "A/B"
        std::vector<Walked> want;
        for (const auto& e : dir.entries) {
            if (!e.is_dir)
                want.push_back({without_version(e.name), e.lba, e.size});
        }
        int result = -2;
        EXPECT_EQ(walk(image.get(), path.c_str(), &result), want) << dir.path;
        EXPECT_EQ(result, 0) << dir.path;

        for (size_t i = 0; i < dir.entries.size(); i += 17) {
            const auto& e = dir.entries[i];
            if (e.is_dir)
                continue;
            EXPECT_EQ(extent_bytes(image.get(), e.lba, e.size), iso_test::isoinfo_extract(iso, dir.path + e.name))
                << dir.path << e.name;
            files_checked++;
        }
        if (dir.path != "/")
            continue;
        for (const auto& e : dir.entries) {
            uint32_t lba = 0, size = 0;
            if (e.is_dir)
                continue;
            ASSERT_EQ(iso_find_file(image.get(), without_version(e.name).c_str(), &lba, &size), 0) << e.name;
            EXPECT_EQ(std::make_tuple(lba, size), std::make_tuple(e.lba, e.size)) << e.name;
        }
    }
    EXPECT_GT(files_checked, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, IsoinfoAgreement, ::testing::Values("2", "1"));

TEST(IsoFindFile, NameMatchingRules)
{
    TempDir tmp;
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
        uint32_t lba = 77, size = 88;
        int r = iso_find_file(image.get(), c.name, &lba, &size);
        if (!c.content) {
            EXPECT_EQ(r, -1) << c.name;
            EXPECT_EQ(std::make_tuple(lba, size), std::make_tuple(77u, 88u)) << c.name;
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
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
    ASSERT_EQ(iso_find_file(image.get(), "XA", &lba, &size), 0);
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
    ASSERT_EQ(iso_sector_read(image.get(), 16, sector), 0);
    EXPECT_EQ(std::memcmp(sector,
                          "\x01"
                          "CD001",
                          6),
              0);
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(iso_find_file(image.get(), "MIX.DAT", &lba, &size), 0);
    std::string data = extent_bytes(image.get(), lba, size);
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); i++)
        ASSERT_EQ(uint8_t(data[i]), uint8_t(i * 5)) << i;
}

TEST(IsoSectorRead, ShortOrMissingSectorFails)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {}));
    std::filesystem::resize_file(bin, 17 * 2352 - 1);
    File image = open_image(bin);
    uint8_t sector[2048];
    EXPECT_EQ(iso_sector_read(image.get(), 15, sector), 0);
    EXPECT_EQ(iso_sector_read(image.get(), 16, sector), -1);
    EXPECT_EQ(iso_sector_read(image.get(), 0xFFFFFFFFu, sector), -1);
}

TEST(IsoReadExtent, SizesAndFailures)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {"--iso"}));
    std::string iso = bin.substr(0, bin.size() - 4) + ".iso";
    File image = open_image(bin);
    uint32_t lba = 0, size = 0;
    ASSERT_EQ(iso_find_file(image.get(), "QRTX_421.07", &lba, &size), 0);

    // 5000 bytes are three sectors; all of the third is read into the spare room.
    std::string exe = iso_test::isoinfo_extract(iso, "/QRTX_421.07;1");
    uint8_t* data = iso_read_extent(image.get(), lba, 5000);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6144), exe.substr(0, 6144));
    std::free(data);

    data = iso_read_extent(image.get(), lba, 0);
    EXPECT_NE(data, nullptr);
    std::free(data);

    uint32_t sectors = uint32_t(std::filesystem::file_size(bin) / 2352);
    EXPECT_EQ(iso_read_extent(image.get(), sectors - 1, 2049), nullptr);
    EXPECT_EQ(iso_read_extent(image.get(), sectors, 1), nullptr);
    EXPECT_EQ(iso_read_extent(image.get(), 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(iso_read_extent(image.get(), 0, 0xFFFFFFFFu), nullptr);
    data = iso_read_extent(image.get(), sectors - 1, 2048);
    EXPECT_NE(data, nullptr);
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
    int result = -2;
    auto files = walk(image.get(), "NAMES", &result);
    EXPECT_EQ(result, 0);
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
    const std::vector<std::pair<std::string, std::string>> renamed = {
        {"ABCDEFGH.STR;1", "../../PW.STR;1"}, {"AB;1", "..;1"}, {"C;1", ".;1"},
        {"AXB.STR;1", "A\\B.STR;1"}, {"AYB.STR;1", std::string("A\x01" "B.STR;1")}, {"AZB.STR;1", "A/B.STR;1"},
        {"DEF;1", std::string("D\0F;1", 5)},
    };
    std::vector<std::string> options = {"--file", "NAMES/GOOD.STR=" + local};
    for (const auto& [plain, hostile] : renamed)
        options.insert(options.end(), {"--file", "NAMES/" + without_version(plain) + "=" + local});
    host_test::make_disc(tmp.str(), options);
    std::string bytes = host_test::read_file(tmp / "disc1.bin");
    for (const auto& [plain, hostile] : renamed) {
        ASSERT_EQ(plain.size(), hostile.size());
        const size_t at = bytes.find(plain);
        ASSERT_NE(at, std::string::npos) << plain;
        bytes.replace(at, plain.size(), hostile);
    }
    host_test::write_file(tmp / "disc1.bin", bytes);
    File image = open_image(tmp / "disc1.bin");
    int result = -2;
    auto files = walk(image.get(), "NAMES", &result);
    EXPECT_EQ(result, 0);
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
    struct Case {
        const char* path;
        int result;
        size_t files;
    } cases[] = {
        {"XA", -1, 0}, // no such folder
        {"A/B", 0, 1},        {"A", 0, 0}, // holds only a folder
        {"MOVIE", 0, 0}, // empty
        {"a/b", -1, 0}, // exact names
        {"A/B/F.DAT", -1, 0}, // a file is no folder
        {"B", -1, 0}, // only reachable through A
        {"A/", -1, 0}, // an empty name is looked up like any other
        {"/A", -1, 0},        {"QRTX_421.07", -1, 0},
    };
    for (const auto& c : cases) {
        int result = -2;
        auto files = walk(image.get(), c.path, &result);
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(files.size(), c.files) << c.path;
    }
    int result = -2;
    auto root = walk(image.get(), "", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(root.size(), 2u); // the marker and the executable
}

TEST(IsoWalkDir, ReadErrorAfterSomeFilesStillFails)
{
    TempDir tmp;
    host_test::make_disc(tmp.str(), {"--fill", "MANY:200:1"});
    std::string bin = tmp / "disc1.bin";
    File image = open_image(bin);
    int result = -2;
    size_t all = walk(image.get(), "MANY", &result).size();
    ASSERT_EQ(all, 200u);
    image.reset();
    // MANY's directory starts right after the root's sector: keep only its first sector.
    std::filesystem::resize_file(bin, 24 * 2352);
    image = open_image(bin);
    auto files = walk(image.get(), "MANY", &result);
    EXPECT_EQ(result, -1);
    EXPECT_GT(files.size(), 0u);
    EXPECT_LT(files.size(), 200u);
}

TEST(IsoImages, NotIso9660)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {}));
    std::string data = host_test::read_file(bin);
    data[16 * 2352 + 24 + 1] = 'X'; // "XD001"
    host_test::write_file(tmp / "bad.bin", data);
    host_test::write_file(tmp / "tiny.bin", std::string(100, '\0'));
    host_test::make_disc(tmp.str(), {"--sector-size", "2048", "--name", "plain"});
    for (const char* name : {"bad.bin", "tiny.bin", "plain.bin"}) {
        File image = open_image(tmp / name);
        uint32_t lba = 1, size = 1;
        int result = -2;
        EXPECT_EQ(iso_find_file(image.get(), "QRTX_421.07", &lba, &size), -1) << name;
        EXPECT_TRUE(walk(image.get(), "", &result).empty()) << name;
        EXPECT_EQ(result, -1) << name;
    }
}

// Directory sectors patched by hand: whatever a record claims, the scan of a sector stops
// before any byte outside it would be read, and the records before it still count.
TEST(IsoMalformedRecords, ScanEndsAtRecordsThatDoNotFit)
{
    struct Case {
        const char* what;
        const char* patch; // Python: the root's first sector is `s`, its records end at `end`
        int walk_result;
        size_t files; // files the root walk reports
        bool found; // whether VORL_1.INF is still found
    } cases[] = {
        {"intact", "pass", 0, 2, true},
        {"length past the sector", "fill_to(2020); put(last); s[end] = 40", 0, 3, true},
        {"name past the sector", "fill_to(1980); put(last); s[end] = 40; s[end + 32] = 200", 0, 3, true},
        {"record shorter than its header", "fill_to(2000); put(last); s[end] = 20; s[end + 32] = 60", 0, 3, true},
        {"first record too short", "s[0] = 10", 0, 0, false},
        {"zero-length name", "put(bytes([34]) + bytes(33))", 0, 2, true},
        {"huge directory length", "img.user[16][166:170] = (0xFFFFFFFF).to_bytes(4, 'little')", -1, 0, true},
        {"zero-length root", "img.user[16][166:170] = bytes(4)", 0, 0, false},
        {"root past the image", "img.user[16][158:162] = (0xFFFFFFF0).to_bytes(4, 'little')", -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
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
        int result = -2;
        auto files = walk(image.get(), "", &result);
        EXPECT_EQ(result, c.walk_result);
        if (c.walk_result == 0) {
            EXPECT_EQ(files.size(), c.files);
        }
        uint32_t lba = 0, size = 0;
        EXPECT_EQ(iso_find_file(image.get(), "VORL_1.INF", &lba, &size), c.found ? 0 : -1);
    }
}

} // namespace
