// The game's save image: built and applied, its checks, the values it refuses, its title,
// and the memory-card calls that carry it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/mcard/mcard.h"
#include "game/system/cheats.h"
#include "game/system/game_memory.h"
#include "game/system/random.h"
#include "game/system/save_image.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/support/console_buffer.h"
#include "tests/support/temp_dir.h"

namespace {

// Size of the node table that these tests fill, clear and compare. It also fixes the image's
// layout: nodes take 4 bytes each from offset 558, so 716 of them end at 558 + 2864 = 3422, inside
// the 3456 bytes that the check bytes cover.
constexpr int kNodes = 716;

const char* const kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Copies the closing NUL too and checks no length, so the text must fit the room the game has at
// that address.
void put_text(uint32_t address, const char* text) { strcpy(game_ptr<char>(address), text); }

// The game's strings, with plain digits so that titles read easily.
void set_up_strings()
{
    for (int d = 0; d < 10; ++d)
        g_sjis_digit_strings[d] = const_cast<char*>(kDigits[d]);
    put_text(VAR_g_sjis_space, "_");
    u8* header = game_ptr<u8>(VAR_g_mcard_header_template);
    // The pattern wraps at 8 bits and gives neighbouring bytes different values, so a shifted copy
    // shows. Byte 0 is 1 and byte 511 is 1534 mod 256 = 254, the two that the title test looks
    // for.
    for (int i = 0; i < 512; ++i)
        header[i] = u8(i * 3 + 1);
    memset(game_ptr<u8>(VAR_g_save_title), 0, 32);
    put_text(VAR_g_save_title, "Title ");
    memset(game_ptr<u8>(VAR_g_save_title_rare), 0, 32);
    put_text(VAR_g_save_title_rare, "Rare ");
    put_text(VAR_g_save_title_count_sep, "/");
    put_text(VAR_g_save_title_tokimeki, "T");
    put_text(VAR_g_save_title_harumage, "H");
    put_text(VAR_g_save_title_gakkuri, "G");
    put_text(VAR_g_save_title_percent, "%");
    put_text(VAR_g_save_title_denpa, "D");
    put_text(VAR_g_save_title_denpa_unit, "u");
    put_text(VAR_g_mcard_file_name, "BISLPS-00000QRV");
}

// Table entries are 40 bytes apart. The part these tests care about is bytes 32 to 39, and of
// those the save carries only 34 to 37.
u8* node(int n) { return game_ptr<u8>(VAR_g_node_table) + n * 40; }

// A snapshot of the game's saved state, taken before and after an apply so that one comparison
// shows whether it restored everything or changed nothing.
struct Progress {
    char name[20];
    s32 count;
    s16 site, gate, dozavir, sskn, played, col, row, other_col, other_row;
    std::vector<u8> nodes;

    static Progress current()
    {
        Progress p;
        memcpy(p.name, game_ptr<u8>(VAR_g_player_name), 20);
        p.count = game_var<s32>(VAR_g_save_count);
        p.site = game_var<s16>(VAR_g_current_site);
        p.gate = game_var<s16>(VAR_g_gate_level);
        p.dozavir = game_var<s16>(VAR_g_dozavir_parts);
        p.sskn = game_var<s16>(VAR_g_sskn_level);
        p.played = game_var<s16>(VAR_g_media_played_count);
        p.col = game_var<s16>(VAR_g_site_cursor_col);
        p.row = game_var<s16>(VAR_g_site_cursor_row);
        p.other_col = game_var<s16>(VAR_g_other_site_cursor_col);
        p.other_row = game_var<s16>(VAR_g_other_site_cursor_row);
        // Takes bytes 32 to 39 of each node, more than the image holds, so an apply that also
        // wrote over the unsaved bytes 32, 33, 38 or 39 would make the comparison fail.
        for (int n = 0; n < kNodes; ++n)
            p.nodes.insert(p.nodes.end(), node(n) + 32, node(n) + 40);
        return p;
    }
    bool operator==(const Progress& o) const
    {
        // The name is compared over all 20 bytes, so leftovers after its NUL count as a
        // difference.
        return memcmp(name, o.name, 20) == 0 && count == o.count && site == o.site && gate == o.gate &&
            dozavir == o.dozavir && sskn == o.sskn && played == o.played && col == o.col && row == o.row &&
            other_col == o.other_col && other_row == o.other_row && nodes == o.nodes;
    }
};

// A game in progress: every node with its own state, kinds and parents in range.
void set_up_progress()
{
    memset(game_ptr<u8>(VAR_g_player_name), 0, 56);
    put_text(VAR_g_player_name, "LAIN IWAKURA");
    game_var<s32>(VAR_g_save_count) = 41;
    game_var<s16>(VAR_g_current_site) = 1;
    game_var<s16>(VAR_g_gate_level) = 3;
    game_var<s16>(VAR_g_dozavir_parts) = 0x15;
    game_var<s16>(VAR_g_sskn_level) = 6;
    game_var<s16>(VAR_g_media_played_count) = 77;
    game_var<s16>(VAR_g_site_cursor_col) = 7;
    game_var<s16>(VAR_g_site_cursor_row) = 68;
    game_var<s16>(VAR_g_other_site_cursor_col) = 0;
    game_var<s16>(VAR_g_other_site_cursor_row) = 0;
    for (int n = 0; n < kNodes; ++n) {
        u8* e = node(n);
        e[32] = u8(n);
        e[33] = 0xEE;
        // The high half of this byte is the node's kind, kept to 0 to 11 because an image with
        // kind 12 or more is refused. Node 13 gets kind 1 and low half 13, so 0x1D.
        e[34] = u8((n % 12) << 4 | (n % 16));
        e[35] = u8(n * 7);
        // Each third node has no parent (-1); the others get one from 0 to 715, as node 1 gets 5
        // and node 200 gets 1000 - 716 = 284. Both forms have to pass the range check when the
        // image is applied.
        const s16 parent = s16(n % 3 == 0 ? -1 : (n * 5) % kNodes);
        memcpy(e + 36, &parent, 2);
        e[38] = 0x5A;
    }
}

// Wipes what an image brings back and nothing else, so that values found after an apply must have
// come from the image. Node bytes 32, 33 and 38 keep their contents, since no apply would restore
// them.
void clear_progress()
{
    memset(game_ptr<u8>(VAR_g_player_name), 0, 20);
    for (uint32_t v :
         {VAR_g_current_site, VAR_g_gate_level, VAR_g_dozavir_parts, VAR_g_sskn_level, VAR_g_media_played_count,
          VAR_g_site_cursor_col, VAR_g_site_cursor_row, VAR_g_other_site_cursor_col, VAR_g_other_site_cursor_row})
        game_var<s16>(v) = 0;
    game_var<s32>(VAR_g_save_count) = 0;
    for (int n = 0; n < kNodes; ++n)
        memset(node(n) + 34, 0, 4);
}

// Makes the check bytes agree with an edited image, so that a refusal after it comes from the
// magic or a value and not from the checks. Each of the 27 blocks of 128 bytes has the XOR of its
// bytes stored from 3456 on: an edit at 515 lies in block 4 and changes byte 3460.
void reseal(std::vector<u8>& image)
{
    for (int j = 0; j < 27; ++j) {
        u8 x = 0;
        for (int i = 0; i < 128; ++i)
            x ^= image[128 * j + i];
        image[3456 + j] = x;
    }
}

// The image, built where the game builds it: in console memory.
std::vector<u8> built()
{
    vorl_test::ConsoleBuffers memory;
    u8* image = memory.take<u8>(kSaveImageSize);
    // Filled with a value other than zero first, so that a byte the build leaves unwritten shows
    // up where zeros are expected.
    std::memset(image, 0xCC, kSaveImageSize);
    EXPECT_EQ(save_build_image(image), 28);
    return std::vector<u8>(image, image + kSaveImageSize);
}

// Hands over a fresh copy in console memory on each call, and returns the game's answer: 1 for an
// image taken, 0 for one refused.
s32 applied(const std::vector<u8>& image)
{
    vorl_test::ConsoleBuffers memory;
    return save_apply_image(memory.copy(image));
}

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_strings();
        set_up_progress();
        cheat_genome_flag = 0;
        // The title depends on random draws, so a fixed seed makes each test build the same image
        // on every run.
        game_srand(1);
    }
};

TEST_F(SaveImage, BuiltThenAppliedRestoresTheGameAndCountsTheSave)
{
    const Progress saved = Progress::current();
    std::vector<u8> image = built();
    EXPECT_EQ(memcmp(image.data() + 512, "LROV", 4), 0);
    // The 27 check bytes end at 3456 + 27 = 3483; the rest of the 8192 bytes must be zero.
    EXPECT_EQ(std::vector<u8>(image.begin() + 3483, image.end()), std::vector<u8>(8192 - 3483, 0));
    clear_progress();
    // Set to 1 beforehand so that the 0 expected below proves that the apply resets it.
    game_var<s16>(VAR_g_text_window_show_options) = 1;
    ASSERT_EQ(applied(image), 1);
    Progress expected = saved;
    // The image holds the count of the save being made, one more than the game's own: 41 in memory
    // gives 42 after the load.
    expected.count = 42;
    EXPECT_TRUE(Progress::current() == expected);
    EXPECT_EQ(game_var<s16>(VAR_g_text_window_show_options), 0);

    game_var<s32>(VAR_g_save_count) = 9999;
    image = built();
    ASSERT_EQ(applied(image), 1);
    EXPECT_EQ(game_var<s32>(VAR_g_save_count), 9999) << "the count stops at 9999";
}

TEST_F(SaveImage, AnyChangedCheckedByteOrAWrongMagicIsRefused)
{
    const std::vector<u8> good = built();
    set_up_progress();
    // The image holds 42, so a refused apply that had already stored the count would be seen.
    game_var<s32>(VAR_g_save_count) = 5;
    const Progress before = Progress::current();
    // The offsets take in both ends of the header, the title, the magic, a node, the last node
    // byte (3421), the last byte covered (3455), and the first, a middle and the last check byte.
    for (int at : {0, 4, 511, 512, 515, 600, 3421, 3455, 3456, 3470, 3482}) {
        SCOPED_TRACE(at);
        std::vector<u8> image = good;
        image[at] ^= 0x01;
        EXPECT_EQ(applied(image), 0);
        EXPECT_TRUE(Progress::current() == before);
    }
    std::vector<u8> image = good;
    image[515] = 'X';
    // Without new check bytes this image would be refused for its damaged block, and the magic's
    // own test would go unproved.
    reseal(image);
    EXPECT_EQ(applied(image), 0) << "wrong magic, right check bytes";
    image = good;
    image[5000] ^= 0xFF;
    EXPECT_EQ(applied(image), 1) << "bytes past the checked part are not the save's";
}

// A save is outside input: each value that later code takes as an index is checked, and
// a save with one out of range is refused like a damaged one.
TEST_F(SaveImage, ValuesOutOfRangeAreRefusedAndTheEdgesAccepted)
{
    const std::vector<u8> good = built();
    struct Case {
        const char* what;
        // Offset of the field in the image and, next, its width in bytes. A node's entry starts at
        // 558 + 4 * n, with its kind in the first byte and its parent 2 bytes further, so node 3's
        // parent is at 558 + 12 + 2 = 572.
        int at;
        int size;
        int32_t value;
        bool accepted;
    } cases[] = {
        {"count -1", 536, 4, -1, false},
        {"count 10000", 536, 4, 10000, false},
        {"count 9999", 536, 4, 9999, true},
        {"site 2", 540, 2, 2, false},
        {"site -1", 540, 2, -1, false},
        {"site 0", 540, 2, 0, true},
        {"gate 5", 542, 2, 5, false},
        {"gate 4", 542, 2, 4, true},
        {"dozavir 64", 544, 2, 64, false},
        {"dozavir 63", 544, 2, 63, true},
        {"sskn -1", 546, 2, -1, false},
        {"played 10000", 548, 2, 10000, false},
        {"col 8", 550, 2, 8, false},
        {"col -1", 550, 2, -1, false},
        {"row 69", 552, 2, 69, false},
        {"row 30000", 552, 2, 30000, false},
        {"row 0", 552, 2, 0, true},
        {"other col 8", 554, 2, 8, false},
        {"other row -2", 556, 2, -2, false},
        {"other row 68", 556, 2, 68, true},
        {"node 0 kind 12", 558, 1, 0xC0, false},
        {"node 715 kind 15", 558 + 4 * 715, 1, 0xF3, false},
        {"node 0 kind 11", 558, 1, 0xBF, true},
        {"node 3 parent 716", 558 + 12 + 2, 2, 716, false},
        {"node 3 parent -2", 558 + 14, 2, -2, false},
        {"node 3 parent 715", 558 + 14, 2, 715, true},
        {"node 715 parent -1", 558 + 4 * 715 + 2, 2, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = good;
        // Copies the low bytes of the value, which come first on a little-endian host: -1 with
        // size 2 writes FF FF.
        memcpy(image.data() + c.at, &c.value, size_t(c.size));
        reseal(image);
        // The cleared state differs from the image, so a refused apply that stored even part of it
        // fails the comparison below.
        clear_progress();
        const Progress before = Progress::current();
        EXPECT_EQ(applied(image), c.accepted ? 1 : 0);
        if (!c.accepted) {
            EXPECT_TRUE(Progress::current() == before);
        }
    }
}

TEST_F(SaveImage, NumbersInTheGameDigits)
{
    struct Case {
        // With pad set, a number is filled on the left to three places, and a longer one is not
        // cut: 60 gives "_60", 1005 stays "1005". Values are held to 0 to 9999, so -5 prints as 0
        // and 12345 as 9999.
        s32 n, pad;
        const char* text;
    } cases[] = {{7, 1, "__7"},      {7, 0, "7"},   {42, 0, "42"}, {100, 0, "100"}, {1005, 1, "1005"},
                 {12345, 0, "9999"}, {0, 1, "__0"}, {-5, 0, "0"},  {60, 1, "_60"}};
    for (const Case& c : cases) {
        vorl_test::ConsoleBuffers memory;
        char* text = memory.take<char>(32);
        // The text already there must survive, as the number is appended to it.
        text[0] = 'x';
        sjis_append_number(text, c.n, c.pad);
        EXPECT_EQ(std::string(text), std::string("x") + c.text) << c.n;
    }
}

// Seeds of the generator that give the title step the draws wanted.
int seed_for(bool rare, int mood)
{
    for (int seed = 0; seed < 100000; ++seed) {
        game_srand(seed);
        // The order matters: the first draw decides the rare title (a multiple of 70), the second
        // the mood (its remainder by 4).
        const int a = game_rand(), b = game_rand();
        if ((a % 70 == 0) == rare && b % 4 == mood)
            return seed;
    }
    ADD_FAILURE() << "no seed";
    return 0;
}

std::string title_of(const std::vector<u8>& image) { return reinterpret_cast<const char*>(image.data() + 4); }

TEST_F(SaveImage, TitleShowsTheSaveNumberAndOneMood)
{
    game_var<s16>(VAR_g_stat_tokimeki) = 5;
    game_var<s16>(VAR_g_stat_harumage) = 63;
    game_var<s16>(VAR_g_stat_gakkuri) = 100;
    // With no screensaver count, mood 1 falls back to the H text, which is why two cases below
    // expect "H_63%".
    game_var<s16>(VAR_g_screensaver_count) = 0;
    struct Case {
        bool rare;
        int mood;
        const char* title;
    } cases[] = {{false, 0, "Title 42/T__5%"},
                 {false, 2, "Title 42/H_63%"},
                 {false, 3, "Title 42/G100%"},
                 {false, 1, "Title 42/H_63%"},
                 {true, 3, "Rare 42/G100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        game_srand(seed_for(c.rare, c.mood));
        // The number stays 42 in every round, so a build must leave the game's own count at 41.
        EXPECT_EQ(title_of(built()), c.title);
    }
    game_var<s16>(VAR_g_screensaver_count) = 3;
    game_srand(seed_for(false, 1));
    EXPECT_EQ(title_of(built()), "Title 42/D__3u");
    // With this flag the rare text is used even though the seeds below draw the common one.
    cheat_genome_flag = 1;
    for (int mood = 0; mood < 4; ++mood) {
        game_srand(seed_for(false, mood));
        EXPECT_EQ(title_of(built()).rfind("Rare 42/", 0), 0u);
    }
    const std::vector<u8> image = built();
    EXPECT_EQ(image[0], 1) << "the header template's bytes";
    EXPECT_EQ(image[511], u8(511 * 3 + 1));
}

// A script may hand the build an image lying over the title's own text; the copy of the
// text must not be one whose ends overlap (the sanitizers report that).
TEST_F(SaveImage, AnImageOverTheTitlesTextIsBuiltWithoutAnOverlappingCopy)
{
    for (const uint32_t title : {VAR_g_save_title, VAR_g_save_title_rare}) {
        u8* at = game_ptr<u8>(title) + 4; // the image's title 8 bytes past the text's start
        // The build writes a whole image over the variables that follow the title, so they are
        // kept here and put back before the next round.
        const std::vector<u8> saved(at, at + kSaveImageSize);
        // Selects the rare text when the image lies over that one, so that the text being copied
        // is the one overlapped.
        cheat_genome_flag = title == VAR_g_save_title_rare;
        EXPECT_EQ(save_build_image(at), 28);
        std::memcpy(at, saved.data(), saved.size());
    }
    cheat_genome_flag = 0;
}

class SaveOnCard : public SaveImage {
protected:
    void SetUp() override
    {
        SaveImage::SetUp();
        dir = vorl_test::make_temp_dir("save").string();
        // Only the path is chosen here; no card file exists yet, so the test starts with a card
        // that answers as unformatted.
        card = dir + "/memcard1.mcd";
        vorl_mcrd_set_path(0, card.c_str());
        mcard_start();
    }
    void TearDown() override
    {
        // The file has to go first, as rmdir removes only an empty folder.
        unlink(card.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, card;
};

// The menus' save and the title screen's load, as the card library answers them.
TEST_F(SaveOnCard, SaveAndLoadThroughTheCard)
{
    EXPECT_EQ(mcard_accept_sync(), -4);
    EXPECT_EQ(mcard_open_save_file(1), -4);
    EXPECT_EQ(mcard_format(), 0);
    EXPECT_EQ(mcard_accept(), 1);
    EXPECT_EQ(mcard_poll(), 1);
    EXPECT_EQ(mcard_accept_sync(), 0);
    EXPECT_EQ(mcard_open_save_file(0), -5);
    EXPECT_EQ(mcard_create_save_file(), 0);
    // A second create must answer that the file exists (-6), which differs from the full card's -7
    // further down.
    EXPECT_EQ(mcard_create_save_file(), -6);
    ASSERT_EQ(mcard_open_save_file(1), 0);
    std::vector<u8> image = built();
    const Progress saved = Progress::current();
    vorl_test::ConsoleBuffers memory;
    EXPECT_EQ(mcard_write_save(reinterpret_cast<u32*>(memory.copy(image)), kSaveWrittenSize), 1);
    EXPECT_EQ(mcard_poll(), 1);
    mcard_close_file();

    clear_progress();
    vorl_mcrd_set_path(0, card.c_str()); // read from the file again
    ASSERT_EQ(mcard_open_save_file(0), 0);
    u8* back = memory.take<u8>(kSaveImageSize);
    EXPECT_EQ(mcard_read_save(reinterpret_cast<u32*>(back), kSaveWrittenSize), 1);
    EXPECT_EQ(mcard_poll(), 1);
    mcard_close_file();
    ASSERT_EQ(save_apply_image(back), 1);
    Progress expected = saved;
    // The build left the game's count alone, so the loaded one is a step ahead of the snapshot.
    expected.count += 1;
    EXPECT_TRUE(Progress::current() == expected);

    // A full card and no card at all.
    for (int i = 0; i < 14; ++i) {
        const std::string name = "FILL" + std::to_string(i);
        ASSERT_EQ(MemCardCreateFile(0, name.c_str(), 1), kMcDone);
    }
    // The 14 fillers and the save fill the card's 15 blocks. Swapping the save for one more filler
    // keeps the card full while removing the name, so the create below fails for lack of room and
    // not because the file exists.
    EXPECT_EQ(MemCardDeleteFile(0, game_ptr<const char>(VAR_g_mcard_file_name)), kMcDone);
    ASSERT_EQ(MemCardCreateFile(0, "FILL14", 1), kMcDone);
    EXPECT_EQ(mcard_create_save_file(), -7);
    EXPECT_EQ(mcard_unformat(), 0);
    EXPECT_EQ(mcard_accept_sync(), -4);
    vorl_mcrd_set_path(0, "");
    EXPECT_EQ(mcard_accept_sync(), -1);
    EXPECT_EQ(mcard_format(), -1);
    ::testing::internal::CaptureStderr();
    vorl_mcrd_set_path(0, (dir + "/no/such/folder").c_str());
    EXPECT_EQ(mcard_format(), -2);
    ::testing::internal::GetCapturedStderr();
}

} // namespace
