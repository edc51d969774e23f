// Applying mods at start on the synthetic game discs: what reaches console memory, and
// what the CD layer then reads through the sector hook.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "base/byte_order.h"
#include "console/cd/vorl_cd.h"
#include "game/registry/arena.h"
#include "port/loader/exe_loader.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/apply/mods_check.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

using replace_test::Bytes;
using replace_test::string_of;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

constexpr uint32_t kSiteATable = 0x8009A460;
constexpr uint32_t kDisc1Table = 0x80071678;
constexpr uint32_t kDisc2Table = 0x800718A0;
constexpr uint32_t kActiveTable = 0x80071358;
constexpr uint32_t kMediaTable = 0x80071A68;
constexpr uint32_t kNodeTable = 0x80073F98;

std::vector<std::tuple<int, std::string, uint32_t, uint32_t>> g_registered;
void record_media(int disc, const char* name, uint32_t lba, uint32_t sectors)
{
    g_registered.emplace_back(disc, name, lba, sectors);
}

class ModsApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        mods_apply_reset();
        g_registered.clear();
        mods_set_media_register(record_media);
        std::string why;
        std::memset(g_arena, 0, kArenaSize);
        ASSERT_TRUE(game_exe_load(discs().image(1).c_str(), why)) << why;
        insert(discs().image(1));
    }
    void TearDown() override
    {
        mods_apply_reset();
        mods_set_media_register(nullptr);
    }

    static void insert(const std::string& image) { ZazE_CD_SetImagePath(image.c_str(), 0, 2352); }

    // Applies the load order, returning what was printed.
    std::string apply(const char* order, bool with_disc2 = true, int* result = nullptr)
    {
        testing::internal::CaptureStdout();
        const int n = mods_apply(order, discs().image(1).c_str(), with_disc2 ? discs().image(2).c_str() : nullptr);
        if (result)
            *result = n;
        return testing::internal::GetCapturedStdout();
    }

    static Bytes read_hooked(int32_t lba)
    {
        Bytes sector(2352);
        EXPECT_NE(vorl_cd_read_sector(lba, sector.data()), 0) << lba;
        return sector;
    }
    static Bytes user_data(int32_t lba)
    {
        const Bytes s = read_hooked(lba);
        return Bytes(s.begin() + 24, s.begin() + 24 + 2048);
    }

    mods_test::DataDir data;
};

uint32_t arena_u32(uint32_t address) { return base_read_le32(arena_at(address)); }

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13);
    return b;
}

TEST_F(ModsApply, LaterModWinsAndAFiveThousandByteEntryIsThreePatchedSectors)
{
    data.put("early/SITEA.BIN/0020.bin", string_of(pattern(5000, 1)));
    data.put("late/SITEA.BIN/0020.bin", string_of(pattern(5000, 7)));
    // The files that are no replacements take part too: the F1 menu counts them.
    data.put("late/main.lua", "");
    data.put("late/data/strings.json", "{}");
    data.put("late/textures/0123456789abcdef.png", "");
    const Bytes late = pattern(5000, 7);
    base_write_le32(arena_at(kSiteATable + 8 * 20 + 4), 0); // the start sets it again

    int result = 0;
    const std::string log = apply("+early|+late", true, &result);
    EXPECT_EQ(log,
              "[mods] early: 0 file(s) used, 1 replaced by later mods\n"
              "[mods] late: 1 file(s) used\n"
              "[mods] 1 entry replaced\n");
    EXPECT_EQ(result, 1);
    ASSERT_EQ(mods_applied().size(), 2u);
    EXPECT_EQ(mods_applied()[0].name, "early");
    EXPECT_EQ(mods_applied()[0].files_used, 0);
    EXPECT_EQ(mods_applied()[0].replaced_by_later, 1);
    EXPECT_EQ(mods_applied()[1].files_used, 1);
    EXPECT_EQ(mods_applied()[1].skipped, 0);
    EXPECT_EQ(mods_applied()[0].other_files, 0);
    EXPECT_EQ(mods_applied()[1].other_files, 3);

    EXPECT_EQ(arena_u32(kSiteATable + 8 * 20 + 4), 5000u);
    const int32_t first = discs().file(1, "SITEA.BIN").lba + int32_t(discs().entry("SITEA.BIN", 20).sector);
    Bytes served;
    for (int i = 0; i < 3; ++i) {
        const Bytes d = user_data(first + i);
        served.insert(served.end(), d.begin(), d.end());
    }
    EXPECT_TRUE(std::equal(late.begin(), late.end(), served.begin()));
    EXPECT_EQ(Bytes(served.begin() + 5000, served.end()), Bytes(3 * 2048 - 5000, 0));
    // The sector after the entry is the image's own.
    Bytes image(2352);
    ASSERT_EQ(vorl_cd_read_raw_sector(first + 3, image.data()), 1);
    EXPECT_EQ(read_hooked(first + 3), image);
}

// A raw STR sector of frame `frame`, or a 2336-byte XA audio sector.
Bytes str_sector(uint32_t frame)
{
    Bytes s(2352, 0);
    s[0] = 0;
    std::memset(&s[1], 0xFF, 10);
    s[15] = 2;
    s[18] = s[22] = 0x08;
    s[24] = 0x60, s[25] = 0x01;
    base_write_le32(&s[32], frame);
    s[100] = uint8_t(frame);
    return s;
}
Bytes xa_sector(uint8_t mark)
{
    Bytes s(2336, mark);
    s[0] = s[4] = 1;
    s[2] = s[6] = 0x24; // audio, form 2
    return s;
}

// Ten sectors of a movie of five frames, and ten of XA audio marked 0 to 9.
std::string ten_movie_sectors()
{
    std::string movie;
    for (uint32_t i = 0; i < 10; ++i)
        movie += string_of(str_sector(i / 2 + 1));
    return movie;
}
std::string ten_xa_sectors()
{
    std::string xa;
    for (uint32_t i = 0; i < 10; ++i)
        xa += string_of(xa_sector(uint8_t(i)));
    return xa;
}

TEST_F(ModsApply, MediaGetSectorsFrom400000OnBothDiscs)
{
    const std::string movie = ten_movie_sectors(), xa = ten_xa_sectors();
    data.put("m/movie/f001.str", movie);
    data.put("m/xa/vorl01.xa", xa);
    const int row = discs().file(1, "MOVIE/F001.STR").row;
    // Disc 2's table names the movie in the next row too. Its media records play the last
    // row that names it, so each disc sets only the frame counts of its own records.
    const int row2 = row + 1;
    std::memcpy(arena_at(kDisc2Table + 8 * row2), arena_at(kDisc2Table + 8 * row), 8);
    // Media records of the movie and the frame count each ends with. Node 0 plays media 3
    // on site A (disc 1), node 1 media 4 on site B (disc 2); media 5 plays the same movie
    // file but no node names it. The game plays 709 to 730 on disc 1 and 724 to 732 on
    // disc 2 itself: the ends of those ranges, and the numbers just outside.
    const struct {
        int number;
        int file_row;
        uint32_t frames;
    } records[] = {
        {3, row, 5},    {4, row2, 5},    {5, row, 99},   {708, row, 99}, {709, row, 5},   {730, row, 5},
        {731, row, 99}, {723, row2, 99}, {724, row2, 5}, {732, row2, 5}, {733, row2, 99},
    };
    for (const auto& r : records) {
        uint8_t* rec = arena_at(kMediaTable + 8 * r.number);
        rec[0] = 0;
        base_write_le16(rec + 2, uint16_t(r.file_row));
        base_write_le32(rec + 4, 99);
    }
    base_write_le16(arena_at(kNodeTable + 28), 3);
    base_write_le16(arena_at(kNodeTable + 40 + 28), 4);
    arena_at(kNodeTable + 40 + 31)[0] = 0x80;

    const std::string log = apply("+m");
    EXPECT_EQ(log,
              "[mods] MOVIE/F001.STR on disc 1: 10 sectors, 5 frames\n"
              "[mods] MOVIE/F001.STR on disc 2: 10 sectors, 5 frames\n"
              "[mods] XA/VORL01.XA on disc 1: 10 sectors\n"
              "[mods] XA/VORL01.XA on disc 2: 10 sectors\n"
              "[mods] m: 2 file(s) used\n"
              "[mods] 2 entries replaced\n");
    for (uint32_t table : {kDisc1Table, kActiveTable, kDisc2Table}) {
        EXPECT_EQ(arena_u32(table + 8 * row), 400000u);
        EXPECT_EQ(arena_u32(table + 8 * row + 4), 23360u);
    }
    const int xa_row = discs().file(1, "XA/VORL01.XA").row;
    EXPECT_EQ(arena_u32(kDisc1Table + 8 * xa_row), 400160u);
    for (const auto& r : records)
        EXPECT_EQ(arena_u32(kMediaTable + 8 * r.number + 4), r.frames) << "media " << r.number;
    const decltype(g_registered) registered = {{0, "F001.STR", 400000, 10},
                                               {1, "F001.STR", 400000, 10},
                                               {0, "VORL01.XA", 400160, 10},
                                               {1, "VORL01.XA", 400160, 10}};
    EXPECT_EQ(g_registered, registered);

    // The first movie sector with its header rebuilt: 400150 is 88:55:25.
    Bytes first = read_hooked(400000);
    EXPECT_EQ(first[12], 0x88);
    EXPECT_EQ(first[13], 0x55);
    EXPECT_EQ(first[14], 0x25);
    const Bytes want = str_sector(1);
    EXPECT_TRUE(std::equal(want.begin() + 15, want.end(), first.begin() + 15));
    // The XA sectors came without sync or header: both are made, mode 2 kept.
    const Bytes x = read_hooked(400161);
    EXPECT_EQ(x[0], 0x00);
    EXPECT_EQ(x[11], 0x00);
    EXPECT_EQ(x[5], 0xFF);
    EXPECT_EQ(x[15], 2);
    EXPECT_EQ(x[18], 0x24);
    EXPECT_EQ(x[100], 1); // the second sector's own bytes
    // No sector between the two files.
    Bytes gap(2352);
    EXPECT_EQ(vorl_cd_read_sector(400010, gap.data()), 0);
}

// A movie or XA file that only disc 2 holds (here disc 2's copy with two files renamed
// in its directory) is judged on disc 2 by the check and placed on disc 2 by the start.
TEST_F(ModsApply, MediaFoundOnlyOnDisc2AreJudgedAndPlacedThere)
{
    host_test::TempDir tmp;
    std::string disc2 = host_test::read_file(discs().image(2));
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"VORL13.XA;1", "VORL14.XA;1"},
                                   {"F001.STR;1", "F009.STR;1"}}) {
        // A directory record's name follows its length byte.
        const std::string record = char(from.size()) + from;
        const size_t at = disc2.find(record);
        ASSERT_NE(at, std::string::npos) << from;
        disc2.replace(at + 1, to.size(), to);
        ASSERT_EQ(disc2.find(record), std::string::npos) << from << " is named once";
    }
    const std::string disc2_path = tmp / "disc2.bin";
    host_test::write_file(disc2_path, disc2);
    const std::string movie = ten_movie_sectors(), xa = ten_xa_sectors();
    data.put("m/movie/f009.str", movie);
    data.put("m/xa/vorl14.xa", xa);

    std::vector<Mod> mods = mods_list("+m");
    mods_check(mods, discs().image(1).c_str(), disc2_path.c_str());
    ASSERT_EQ(mods.size(), 1u);
    ASSERT_EQ(mods[0].files.size(), 2u);
    for (const ModFile& f : mods[0].files)
        EXPECT_EQ(f.status, kModOk) << f.path << ": " << f.message;

    testing::internal::CaptureStdout();
    mods_apply("+m", discs().image(1).c_str(), disc2_path.c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log,
              "[mods] MOVIE/F009.STR on disc 2: 10 sectors, 5 frames\n"
              "[mods] XA/VORL14.XA on disc 2: 10 sectors\n"
              "[mods] m: 2 file(s) used\n"
              "[mods] 2 entries replaced\n");
    const decltype(g_registered) registered = {{1, "F009.STR", 400000, 10}, {1, "VORL14.XA", 400160, 10}};
    EXPECT_EQ(g_registered, registered);
    // Disc 2 in the drive is served the mod's sectors; disc 1 none.
    insert(disc2_path);
    EXPECT_EQ(read_hooked(400161)[100], 1);
    insert(discs().image(1));
    Bytes none(2352);
    EXPECT_EQ(vorl_cd_read_sector(400161, none.data()), 0);
}

// The check and the start judge each file once and alike: a file the check calls an error
// is skipped at the start, and one it passes is used, whatever the kind of mistake.
TEST_F(ModsApply, CheckAndStartAgreeOnEveryKindOfMistake)
{
    const std::string movie = ten_movie_sectors(), xa = ten_xa_sectors();
    struct Case {
        const char* path;
        std::string bytes;
        ModStatus verdict;
        const char* message;
    };
    const Case cases[] = {
        {"movie/nosuch.str", movie, kModError, "no MOVIE/NOSUCH.STR on your imported discs"},
        {"xa/nosuch.xa", xa, kModError, "no XA/NOSUCH.XA on your imported discs"},
        {"movie/f001.str", std::string(2336, '\0'), kModError, "no video frames found (not a PS1 STR movie)"},
        {"movie/f001.str", movie, kModOk, nullptr},
        {"xa/vorl01.xa", xa, kModOk, nullptr},
        {"SITEA.BIN/0790.tim", "x", kModError, "SITEA.BIN has entries 0 to 789"},
        {"SITEA.BIN/0631.png", "not a picture", kModError, nullptr},
        {"SITEA.BIN/0020.bin", "abc", kModOk, nullptr},
        {"program/g_no_such_variable.bin", "abc", kModError, nullptr},
        {"program/g_ring_tim.bin", "abc", kModOk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove_all(data.mods() + "/m");
        data.put(std::string("m/") + c.path, c.bytes);
        std::vector<Mod> mods = mods_list("+m");
        mods_check(mods, discs().image(1).c_str(), discs().image(2).c_str());
        ASSERT_EQ(mods.size(), 1u);
        ASSERT_EQ(mods[0].files.size(), 1u);
        const ModFile& f = mods[0].files[0];
        EXPECT_EQ(f.status, c.verdict) << f.message;
        if (c.message) {
            EXPECT_EQ(f.message, c.message);
        }

        mods_apply_reset();
        const std::string said = apply("+m");
        ASSERT_EQ(mods_applied().size(), 1u);
        const AppliedMod& a = mods_applied()[0];
        EXPECT_EQ(a.files_used, c.verdict == kModError ? 0 : 1) << said;
        EXPECT_EQ(a.skipped, c.verdict == kModError ? 1 : 0) << said;
        EXPECT_EQ(said.find(" replaced\n") != std::string::npos, c.verdict != kModError) << said;
        if (c.verdict == kModError) {
            EXPECT_NE(said.find(std::string(c.path) + " skipped: " + f.message), std::string::npos) << said;
        }
    }
}

TEST_F(ModsApply, EachDiscIsServedOnlyItsOwnSectors)
{
    data.put("m/SITEA.BIN/0020.bin", std::string(5000, 'a'));
    data.put("m/VOICE.BIN/0005.bin", std::string(7914, 'v'));
    data.put("m/SITEB.BIN/0007.txt", "B");
    data.put("m/SND.BIN/0000.bin", std::string(2048, 's'));
    apply("+m");
    const int32_t site_a = discs().file(1, "SITEA.BIN").lba + 1;
    const int32_t voice1 = discs().file(1, "VOICE.BIN").lba;
    const int32_t voice2 = discs().file(2, "VOICE.BIN").lba;
    const int32_t site_b = discs().file(2, "SITEB.BIN").lba;
    const int32_t sound2 = discs().file(2, "SND.BIN").lba;
    // One sector number, a different entry on each disc: a whole sector of SITEA entry 20
    // (5000 bytes from the archive's second sector) on disc 1, SND.BIN's first on disc 2.
    ASSERT_TRUE(sound2 == site_a || sound2 == site_a + 1) << site_a << " " << sound2;
    EXPECT_EQ(user_data(sound2), Bytes(2048, 'a'));
    EXPECT_EQ(user_data(voice1), Bytes(2048, 'v'));

    // Disc 2 in the drive, its path spelled otherwise than the start gave it.
    const std::string other_spelling = discs().dir() + "./disc2.bin";
    for (const std::string& path : {discs().image(2), other_spelling}) {
        SCOPED_TRACE(path);
        insert(path);
        EXPECT_EQ(user_data(voice2), Bytes(2048, 'v'));
        EXPECT_EQ(user_data(sound2), Bytes(2048, 's'));
        Bytes b(2048, 0);
        b[0] = 'B';
        EXPECT_EQ(user_data(site_b), b);
    }
    // An image that is neither disc gets no mod sectors.
    host_test::TempDir tmp;
    std::filesystem::copy_file(discs().image(2), tmp / "copy.bin");
    insert(tmp / "copy.bin");
    Bytes raw(2352);
    ASSERT_EQ(vorl_cd_read_raw_sector(voice2, raw.data()), 1);
    EXPECT_EQ(read_hooked(voice2), raw);
}

TEST_F(ModsApply, UnchangedSectorsAreTheImagesOwnOverAFullRead)
{
    const Bytes entry = pattern(5000, 3);
    data.put("m/SITEA.BIN/0020.bin", string_of(entry));
    apply("+m");
    const std::string image = host_test::read_file(discs().image(1));
    const int32_t sectors = int32_t(image.size() / 2352);
    std::string hooked;
    for (int32_t lba = 0; lba < sectors; ++lba)
        hooked += string_of(read_hooked(lba));
    // What the image would hold with the entry written into it.
    std::string expected = image;
    const int32_t first = discs().file(1, "SITEA.BIN").lba + 1;
    for (int i = 0; i < 3; ++i) {
        Bytes piece(2048, 0);
        std::copy(entry.begin() + 2048 * i, entry.begin() + std::min<size_t>(5000, 2048 * (i + 1)), piece.begin());
        expected.replace(size_t(first + i) * 2352 + 24, 2048, string_of(piece));
    }
    host_test::TempDir tmp;
    host_test::write_file(tmp / "hooked.bin", hooked);
    host_test::write_file(tmp / "expected.bin", expected);
    EXPECT_EQ(host_test::sha1sum_of(tmp / "hooked.bin"), host_test::sha1sum_of(tmp / "expected.bin"));
    EXPECT_NE(host_test::sha1sum_of(tmp / "hooked.bin"), host_test::sha1sum_of(discs().image(1)));
}

TEST_F(ModsApply, NothingToApplyLeavesReadsUnhooked)
{
    int result = -1;
    EXPECT_EQ(apply("", true, &result), "");
    EXPECT_TRUE(mods_applied().empty());
    data.put("script/main.lua", "print('hi')");
    data.put("off/SITEA.BIN/0020.bin", "x");
    EXPECT_EQ(apply("-off", true, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mods_disc_state(), nullptr);
}

// A mod that is on runs its scripts, plugins and data files whether or not any mod lays
// files over the discs, so the list names it in every one of these cases; a mod that is
// off is never listed.
TEST_F(ModsApply, EveryModThatIsOnIsListed)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // (path under mods, content)
        bool with_disc1;
        std::vector<std::string> listed;
    };
    const std::pair<std::string, std::string> script = {"script/main.lua", "print('hi')"};
    const std::pair<std::string, std::string> off = {"off/main.lua", "print('off')"};
    const std::pair<std::string, std::string> entry = {"files/SITEA.BIN/0020.bin", "x"};
    const Case cases[] = {
        {"disc 1 can't be read", {script, off, entry}, false, {"files", "script"}},
        {"scripts only", {script, off}, true, {"script"}},
        {"a data file", {script, off, {"tables/data/strings.json", "{}"}}, true, {"script", "tables"}},
        {"another mod has replacement files", {script, off, entry}, true, {"files", "script"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(data.mods());
        for (const auto& [path, content] : c.files)
            data.put(path, content);
        testing::internal::CaptureStdout();
        mods_apply("-off", c.with_disc1 ? discs().image(1).c_str() : "", discs().image(2).c_str());
        testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const AppliedMod& m : mods_applied())
            names.push_back(m.name);
        EXPECT_EQ(names, c.listed);
        for (const AppliedMod& m : mods_applied()) {
            if (m.name != "files") {
                EXPECT_EQ(m.files_used + m.replaced_by_later + m.skipped, 0) << m.name;
            }
        }
    }
}

TEST_F(ModsApply, SkippedFilesAndAMissingDisc1)
{
    data.put("m/SITEB.BIN/0007.txt", "B");
    data.put("m/SITEA.BIN/0011.txt", "B");
    data.put("m/program/g_level_ring_lof_tim.bin", std::string(16, 'p'));
    EXPECT_EQ(apply("+m", false),
              "[mods] m: SITEA.BIN/0011.txt skipped: can't read the original from the disc\n"
              "[mods] m: SITEB.BIN/0007.txt skipped: import disc 2 to use this\n"
              "[mods] m: 1 file(s) used, 2 skipped\n"
              "[mods] 1 entry replaced\n");
    EXPECT_EQ(Bytes(arena_at(0x8007B3F8), arena_at(0x8007B3F8) + 16), Bytes(16, 'p'));

    testing::internal::CaptureStdout();
    EXPECT_EQ(mods_apply("+m", "", nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mods] not applied: import disc 1 first\n");
}

// What the start says of a mod on the terminal is in its log in the F1 menu too: skipped
// replacements, data files with problems, a script that won't run. A mod's texts reach
// the terminal with their control characters escaped.
TEST_F(ModsApply, MistakesReachTheModsLogAndNamesAreEscaped)
{
    mods_scripts_reset();
    data.put("m/mod.ini", "name = \x1B]0;owned\x07\x1B[2J\r[mods] all ok\n");
    data.put("m/SITEB.BIN/0007.txt", "B");
    data.put("m/data/memory.json", R"({"patches": [{"address": "0x80100000", "type": "u8", "value": 300},
{"symbol": "\u001b]0;owned\u0007"}]})");
    data.put("m/Main.lua", "print('never')");
    data.put("m/SITEA.BIN/0011\nline.txt", "B");
    testing::internal::CaptureStderr();
    const std::string said = apply("+m| -other", false);
    testing::internal::CaptureStdout();
    data_files_apply("+m| -other");
    mods_start_scripts("+m| -other");
    const std::string later = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[mods] load order: \" -other\" is ignored (a piece is '+' (on) or '-' (off) and a mod folder's name, "
              "with no blank before the sign; blanks in the name are part of it)\n");
    const std::string name = "\\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok";
    EXPECT_NE(said.find("[mods] " + name + ": SITEA.BIN/0011\\x0Aline.txt skipped: "), std::string::npos) << said;
    EXPECT_NE(said.find("[mods] " + name + ": SITEB.BIN/0007.txt skipped: import disc 2 to use this\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\x1B'), std::string::npos) << said;
    EXPECT_EQ(later.find('\x1B'), std::string::npos) << later;
    EXPECT_NE(later.find("Main.lua: will not be loaded"), std::string::npos) << later;

    ASSERT_EQ(mod_runtimes.size(), 1u);
    std::string log;
    for (const std::string& line : mod_runtimes[0]->log)
        log += line + "\n";
    EXPECT_NE(log.find("SITEA.BIN/0011\\x0Aline.txt skipped: "), std::string::npos) << log;
    EXPECT_NE(log.find("SITEB.BIN/0007.txt skipped: import disc 2 to use this\n"), std::string::npos) << log;
    EXPECT_NE(log.find("data/memory.json has problems:\nline 1: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nline 2: no game variable named \\x1B]0;owned\\x07\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Main.lua: will not be loaded: the script that runs must be named main.lua, in lower case\n"),
              std::string::npos)
        << log;
    ASSERT_EQ(mods_applied_folder_notes().size(), 1u);

    // A later start begins afresh.
    mods_scripts_reset();
    testing::internal::CaptureStdout();
    mods_start_scripts("+m");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(mod_runtimes.size(), 1u);
    EXPECT_EQ(mod_runtimes[0]->log.size(), 1u);
    mods_scripts_reset();
}

TEST(ModsProgramBytes, WrittenOnlyInsideConsoleMemory)
{
    const Bytes eight(8, 0xAB);
    std::memset(g_arena + kArenaSize - 8, 0, 8);
    EXPECT_FALSE(mods_write_program_bytes(kArenaConsoleBase + kArenaSize - 4, eight));
    EXPECT_FALSE(mods_write_program_bytes(0x7FFFFFFC, eight));
    EXPECT_FALSE(mods_write_program_bytes(0xFFFFFFFC, eight));
    EXPECT_EQ(Bytes(g_arena + kArenaSize - 8, g_arena + kArenaSize), Bytes(8, 0));
    EXPECT_TRUE(mods_write_program_bytes(kArenaConsoleBase + kArenaSize - 8, eight));
    EXPECT_EQ(Bytes(g_arena + kArenaSize - 8, g_arena + kArenaSize), eight);
}

} // namespace
