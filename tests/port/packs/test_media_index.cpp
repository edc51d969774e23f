// The media index of the media disc fixture, mods laid over it, and what plays.
#include "port/packs/pack_media.h"
#include "port/packs/media_index.h"

#include "tests/port/packs/packs_test_util.h"

#include <gtest/gtest.h>

#include <map>

using namespace launcher_test;

namespace {

// Checks how the index of disc files is built, how mod rows replace its entries and how a sector
// is turned into a name and a time. The fixture rebuilds nothing itself: it clears the index,
// installs fake drive queries and leaves each test to call media_index_build, usually on the
// fixture images. Expected sectors come from layout.txt beside those images, so no disc address is
// written into the tests. Tests set g_cd, which the fake queries read when media_now_playing asks
// them. Index functions number discs from 0, while the layout keys and image names start at 1.
struct FakeCd {
    int stream = -1;
    int channel = -1;
    int position = 0;
};
FakeCd g_cd;

// The lambdas capture nothing and read g_cd at the time of the call, so a test may change the
// drive's state after the queries are installed.
const MediaCdQueries kFakeQueries = {
    [] { return g_cd.stream; },
    [] { return g_cd.channel; },
    [] { return g_cd.position; },
};

// Flattens a disc's rows into one string in index order, so that a single comparison covers names,
// sectors, kinds and order. A row reads like "A.XA 1063 1 xa|", and a disc without rows gives "".
std::string rows_of(int disc)
{
    std::string out;
    for (const MediaEntry& e : media_index_entries(disc))
        out += std::string(e.name) + " " + std::to_string(e.start_lba) + " " + std::to_string(e.sectors) + " " +
            (e.is_xa ? "xa" : "str") + "|";
    return out;
}

class MediaIndex : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        discs = media_discs();
        // Each entry of layout.txt is disc, path, first sector and length, split at white space,
        // so a path may not contain blanks. The key joins the first two, as in "1 XA/A.XA".
        std::istringstream layout(read_file(discs + "/layout.txt"));
        int disc;
        std::string path;
        uint32_t lba, sectors;
        while (layout >> disc >> path >> lba >> sectors)
            files[std::to_string(disc) + " " + path] = {lba, sectors};
    }
    void SetUp() override
    {
        media_index_reset();
        media_index_set_cd_queries(&kFakeQueries);
        // Back to the member defaults, stream and channel -1 and position 0, so that no state of
        // an earlier test plays.
        g_cd = {};
    }
    void TearDown() override
    {
        // The queries and the mod table outlive a test, so both are taken back here for whatever
        // runs next in this process.
        media_index_set_cd_queries(nullptr);
        media_index_reset();
    }
    static std::string disc(int n) { return discs + "/disc" + std::to_string(n) + ".bin"; }
    static std::string entry(const char* key)
    {
        // at() throws on a key the layout lacks, where operator[] would add a row of zeros and
        // compare against that.
        const auto& f = files.at(key);
        return std::to_string(f.first) + " " + std::to_string(f.second);
    }
    static uint32_t lba_of(const char* key) { return files.at(key).first; }

    static std::string discs;
    static std::map<std::string, std::pair<uint32_t, uint32_t>> files;
};
std::string MediaIndex::discs;
std::map<std::string, std::pair<uint32_t, uint32_t>> MediaIndex::files;

TEST_F(MediaIndex, IndexesXaThenMoviesByExactName)
{
    media_index_build(disc(1).c_str(), disc(2).c_str());
    EXPECT_EQ(rows_of(0),
              "A.XA " + entry("1 XA/A.XA") + " xa|VORL13.XA " + entry("1 XA/VORL13.XA") + " xa|ENDROLL1.STR " +
                  entry("1 MOVIE/ENDROLL1.STR") + " str|F001.STR " + entry("1 MOVIE2/F001.STR") + " str|");
    // The long name is cut to 23 characters and loses its extension, yet the row still counts as
    // XA: the kind has to come from the full name.
    EXPECT_EQ(rows_of(1),
              "LONG_NAME_OF_A_VOICE_FI " + entry("2 XA/LONG_NAME_OF_A_VOICE_FILE.XA") + " xa|VORL13.XA " +
                  entry("2 XA/VORL13.XA") + " xa|ENDROLL1.STR " + entry("2 MOVIE/ENDROLL1.STR") + " str|F002.STR " +
                  entry("2 MOVIE2/F002.STR") + " str|");

    // Disc 2 alone, then neither: a rebuild starts afresh.
    media_index_build(nullptr, disc(2).c_str());
    EXPECT_EQ(rows_of(0), "");
    EXPECT_EQ(media_index_entries(1).size(), 4u);
    media_index_build(nullptr, (discs + "/missing.bin").c_str());
    EXPECT_EQ(rows_of(1), "");
    // The drive stands on disc 1's VORL13.XA, which the first build held. Rows left over from that
    // build would play here; instead the answer is 0 and both outputs keep their values.
    g_cd = {0, 28, int(lba_of("1 XA/VORL13.XA"))};
    char name[48] = "untouched";
    int64_t ms = 77;
    EXPECT_EQ(media_now_playing(0, name, sizeof name, &ms), 0);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(ms, 77);
}

TEST_F(MediaIndex, NamesByFileNameRules)
{
    std::vector<MediaEntry> rows;
    // The extension must be the last one, in capitals, with at least one character before it.
    struct Case {
        const char* name;
        bool indexed;
    } cases[] = {{"A.XA", true},       {".XA", false},      {"X.STR", true},     {".STR", false},    {"a.xa", false},
                 {"MOVIE.str", false}, {"VORL13.XA", true}, {"FILE.DAT", false}, {"A.XA.BAK", false}};
    for (const Case& c : cases) {
        rows.clear();
        media_index_add(c.name, 10, 1, &rows);
        EXPECT_EQ(rows.size(), c.indexed ? 1u : 0u) << c.name;
    }
    rows.clear();
    media_index_add("AN_EXTREMELY_LONG_MOVIE_NAME.STR", 10, 2049, &rows);
    media_index_add("B.XA", 0xFFFFFFF0u, 0xFFFFFFFFu, &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0].name, "AN_EXTREMELY_LONG_MOVIE");
    EXPECT_EQ(rows[0].sectors, 2u);
    // Sizes round up to sectors of 2048 bytes, so 2049 bytes take 2. For 0xFFFFFFFF bytes the
    // result is 0x200000; adding 2047 in 32 bits first would wrap round and give 0.
    EXPECT_EQ(rows[1].sectors, 0x200000u) << "whole sectors of a 4 GiB size in 32 bits";
}

TEST_F(MediaIndex, WhatPlays)
{
    media_index_build(disc(1).c_str(), disc(2).c_str());
    const int xa = int(lba_of("1 XA/VORL13.XA")), movie = int(lba_of("1 MOVIE/ENDROLL1.STR"));
    const int xa_end = xa + 261, movie_end = movie + 300;
    // Time is the distance from the file's first sector at 150 sectors a second, rounded down: 151
    // sectors give 1006 ms, 299 give 1993. The end sector is already outside. A stream inside a
    // movie goes before XA; otherwise XA needs a channel filter and a position inside an XA file,
    // and the channel is added with at least two digits.
    struct Case {
        FakeCd cd;
        int disc;
        const char* name; // null: nothing plays
        int64_t ms;
    } cases[] = {
        {{movie, 28, xa}, 0, "ENDROLL1.STR", 0},
        {{movie + 150, -1, 0}, 0, "ENDROLL1.STR", 1000},
        {{movie + 151, -1, 0}, 0, "ENDROLL1.STR", 1006},
        {{movie_end - 1, -1, 0}, 0, "ENDROLL1.STR", 1993},
        {{movie_end, -1, 0}, 0, nullptr, 0}, // just past the movie, no XA channel
        {{movie_end, 28, xa + 150}, 0, "VORL13.XA.ch28", 1000}, // stream outside every movie: XA
        {{-1, 5, xa}, 0, "VORL13.XA.ch05", 0},
        {{-1, 100, xa + 1}, 0, "VORL13.XA.ch100", 6},
        {{-1, 5, xa_end}, 0, nullptr, 0},
        {{-1, -1, xa}, 0, nullptr, 0}, // no channel filter
        {{-1, 3, movie}, 0, nullptr, 0}, // the drive on a movie is no XA
        {{int(lba_of("2 MOVIE2/F002.STR")) + 75, -1, 0}, 1, "F002.STR", 500},
        {{movie, 1, xa}, 2, nullptr, 0},
        {{movie, 1, xa}, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        g_cd = c.cd;
        char name[48] = "";
        // A value no case expects, which shows that the time is left alone when nothing plays.
        int64_t ms = -99;
        const int playing = media_now_playing(c.disc, name, sizeof name, &ms);
        if (!c.name) {
            EXPECT_EQ(playing, 0) << c.cd.stream << " " << c.cd.channel << " " << c.cd.position;
            EXPECT_EQ(ms, -99);
            continue;
        }
        EXPECT_EQ(playing, 1) << c.name;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(ms, c.ms) << c.name;
    }
    // The name is cut as snprintf cuts.
    g_cd = {-1, 28, xa};
    // Room for seven characters and the terminating zero.
    char small[8];
    int64_t ms = 0;
    EXPECT_EQ(media_now_playing(0, small, sizeof small, &ms), 1);
    EXPECT_STREQ(small, "VORL13.");
}

TEST_F(MediaIndex, FirstRowHoldingTheSectorWins)
{
    // Mods may point two rows at the same sectors: the earlier row in walk order wins.
    media_register_mod(0, "F001.STR", 5000, 100);
    // The rows cover 5000 to 5099 and 5050 to 5149, so sector 5060 lies in both. ENDROLL1.STR is
    // registered second but comes first in the index, which shows that registration order does not
    // decide. Ten sectors into it is 66 ms.
    media_register_mod(0, "ENDROLL1.STR", 5050, 100);
    media_index_build(disc(1).c_str(), nullptr);
    g_cd = {5060, -1, 0};
    char name[48];
    int64_t ms;
    ASSERT_EQ(media_now_playing(0, name, sizeof name, &ms), 1);
    EXPECT_STREQ(name, "ENDROLL1.STR");
    EXPECT_EQ(ms, 66);
}

TEST_F(MediaIndex, ModRowsLayOverTheIndexWhenever)
{
    // Before the build.
    media_register_mod(0, "VORL13.XA", 400000, 50);
    media_register_mod(1, "ENDROLL1.STR", 400100, 10);
    media_register_mod(1, "ENDROLL1.STR", 400200, 20); // the later one wins
    media_register_mod(0, "NOT_ON_DISC.STR", 400300, 5); // adds no row
    media_register_mod(2, "VORL13.XA", 1, 1); // no such disc
    media_register_mod(-1, "VORL13.XA", 1, 1);
    media_index_build(disc(1).c_str(), disc(2).c_str());
    EXPECT_NE(rows_of(0).find("VORL13.XA 400000 50 xa|"), std::string::npos) << rows_of(0);
    EXPECT_NE(rows_of(1).find("ENDROLL1.STR 400200 20 str|"), std::string::npos) << rows_of(1);
    EXPECT_EQ(rows_of(0).find("NOT_ON_DISC"), std::string::npos);
    EXPECT_NE(rows_of(1).find("VORL13.XA " + entry("2 XA/VORL13.XA")), std::string::npos);

    // After the build, and again after a rebuild.
    media_register_mod(0, "F001.STR", 400400, 7);
    EXPECT_NE(rows_of(0).find("F001.STR 400400 7 str|"), std::string::npos);
    media_index_build(disc(1).c_str(), disc(2).c_str());
    EXPECT_NE(rows_of(0).find("F001.STR 400400 7 str|"), std::string::npos);
    EXPECT_NE(rows_of(0).find("VORL13.XA 400000 50 xa|"), std::string::npos);

    // 64 registrations at most; the 65th is ignored.
    media_index_reset();
    // Registrations of one name each use up a place, so the last one kept is i = 63 with sector
    // 1063. The reset before this must have emptied the table, or fewer than 64 would fit.
    for (int i = 0; i < 64; ++i)
        media_register_mod(0, "A.XA", 1000 + i, 1);
    media_register_mod(0, "A.XA", 9999, 1);
    media_index_build(disc(1).c_str(), nullptr);
    EXPECT_NE(rows_of(0).find("A.XA 1063 1 xa|"), std::string::npos) << rows_of(0);

    // A long name is cut in the index and in the mod table alike.
    media_index_reset();
    media_register_mod(1, "LONG_NAME_OF_A_VOICE_FILE.XA", 777, 3);
    media_index_build(nullptr, disc(2).c_str());
    EXPECT_NE(rows_of(1).find("LONG_NAME_OF_A_VOICE_FI 777 3 xa|"), std::string::npos) << rows_of(1);
}

} // namespace
