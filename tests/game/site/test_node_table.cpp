// The node table's rules: which nodes are shown by depth and site, the grid of each site,
// the keyword search order, unlocking once with one sound, the heroine's verdict drawn from
// the seeded generator, the text window's name and lines, and records whose places, lines
// and indices lie outside the grid and the string tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/system/game_memory.h"
#include "game/system/random.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/support/console_buffer.h"

using namespace gametest;

namespace {

// Records are 40 bytes each and n is not checked here, so callers must stay within 0 to 715.
u8* node(int n) { return game_ptr<u8>(VAR_g_node_table) + n * 40; }

// The copy through memcpy reads a 16-bit field from a byte pointer without alignment or aliasing
// trouble.
s16 get16(const u8* p)
{
    s16 v;
    std::memcpy(&v, p, 2);
    return v;
}
// The value is cut to 16 bits on purpose: a position word with the site bit set exceeds the s16
// range and is stored as its bit pattern.
void put16(u8* p, int v)
{
    const s16 s = static_cast<s16>(v);
    std::memcpy(p, &s, 2);
}

// The defaults describe a visible, unseen node at level 0, row 0, column 0 of site A, with no
// parent. Each test names only the fields that matter to it.
struct NodeSpec {
    int site = 0, level = 0, row = 0, col = 0;
    bool on_map = true;
    int kind = 0, unlock = 0, depth = 0;
    bool visible = true, seen = false;
    int parent = -1;
};

// Writes only the fields from offset 30 on. The name, line indices and keywords in front of them
// survive, so a test may set those before or after this call.
void set_node(int n, const NodeSpec& s)
{
    u8* p = node(n);
    // Place 0 means off the map, which is why real places start at 1. Level 2, row 1 gives 2 * 3 +
    // 1 + 1 = 8.
    const int place = s.on_map ? s.level * 3 + s.row + 1 : 0;
    // Bit 15 is the site, the bits from 3 up hold the place and the low three bits the column.
    // Place 8 with column 5 on site A is 8 * 8 + 5 = 69.
    put16(p + 30, (s.site << 15) | (place << 3) | s.col);
    p[34] = static_cast<u8>(s.kind << 4 | s.unlock);
    // The depth takes the upper four bits, bit 2 marks a seen node and bit 0 a visible one.
    p[35] = static_cast<u8>(s.depth << 4 | (s.seen ? 4 : 0) | (s.visible ? 1 : 0));
    put16(p + 36, s.parent);
}

// A level takes 288 bytes: three rows of eight cells, 12 bytes per cell. The node number is at
// offset 0 of a cell and its icon at offset 2.
u8* cell(int level, int row, int col) { return game_ptr<u8>(VAR_g_site_grid) + level * 288 + (row * 8 + col) * 12; }
int cell_node(int level, int row, int col) { return get16(cell(level, row, col)); }
int cell_icon(int level, int row, int col) { return static_cast<u16>(get16(cell(level, row, col) + 2)); }

// The spies are plain functions without captures, so what they record has to live at namespace
// scope; SetUp empties both lists.
std::vector<s16> g_sounds;
std::vector<std::pair<u32, u32>> g_reloads;
void spy_sound(s16 n) { g_sounds.push_back(n); }
void spy_reload(u32 level, u32 index) { g_reloads.emplace_back(level, index); }

// Starts every test from a table in which no node is visible, has a parent or shares a keyword.
// The two overrides are members, so they are in place before SetUp runs and last as long as the
// test object.
class Nodes : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(node(0), 0, 716 * 40);
        for (int n = 0; n < 716; n++) {
            // A parent of 0 left by the memset would make every record a child of node 0.
            put16(node(n) + 36, -1);
            for (int k = 0; k < 3; k++)
                put16(node(n) + 16 + k * 2, 1000 + n * 3 + k); // keywords shared with nobody
        }
        // Kinds 0 to 7 get their own number as icon, so the icon expected in a cell can be read
        // straight from the node's kind.
        for (int k = 0; k < 12; k++)
            game_ptr<u16>(VAR_g_node_kind_icons)[k] = static_cast<u16>(k < 8 ? k : 0);
        game_var<s16>(VAR_g_current_site) = 0;
        game_var<s16>(VAR_g_sskn_level) = 0;
        game_var<s16>(VAR_g_media_played_count) = 0;
        g_sounds.clear();
        g_reloads.clear();
    }
    ScopedOverride sound_ {GFN_snd_play_sfx, &spy_sound};
    ScopedOverride reload_ {GFN_site_node_model_reload, &spy_reload};
};

// The depth limit does not simply follow the endings played: with none only depth 0 shows, with
// one depths 0 to 2 do. The site test works one way, as site A nodes also pass on site B.
TEST_F(Nodes, DisplayableByVisibilityDepthSiteAndSpecialLevel)
{
    struct Case {
        const char* what;
        NodeSpec node;
        int site, played, sskn, want;
    };
    const Case cases[] = {
        {"hidden", {.visible = false}, 0, 0, 0, 0},
        {"depth 0 at start", {}, 0, 0, 0, 1},
        {"depth 1 at start", {.depth = 1}, 0, 0, 0, 0},
        {"depth 1 after one ending", {.depth = 1}, 0, 1, 0, 1},
        {"depth 2 after one ending", {.depth = 2}, 0, 1, 0, 1},
        {"depth 3 after one ending", {.depth = 3}, 0, 1, 0, 0},
        {"site B node on site A", {.site = 1}, 0, 0, 0, 0},
        {"site A node on site B", {.site = 0}, 1, 0, 0, 1},
        {"special below the reached level", {.kind = 7, .unlock = 1}, 0, 0, 2, 0},
        {"special at the reached level", {.kind = 7, .unlock = 2}, 0, 0, 2, 1},
        {"media node ignores the special level", {.kind = 3, .unlock = 1}, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole position, kind and flag set of node 5 is rewritten, so no case depends on the
        // one before it.
        set_node(5, c.node);
        game_var<s16>(VAR_g_current_site) = static_cast<s16>(c.site);
        game_var<s16>(VAR_g_media_played_count) = static_cast<s16>(c.played);
        game_var<s16>(VAR_g_sskn_level) = static_cast<s16>(c.sskn);
        EXPECT_EQ(node_is_displayable(5), c.want);
    }
    // The numbers just outside the table on both sides are refused.
    EXPECT_EQ(node_is_displayable(-1), 0);
    EXPECT_EQ(node_is_displayable(716), 0);
}

TEST_F(Nodes, GridOfEachSite)
{
    // A value other than zero shows that the build resets the rotation.
    game_var<s32>(VAR_g_site_rotation) = 7;
    set_node(3, {.level = 2, .row = 1, .col = 5, .kind = 2});
    set_node(4, {.level = 21, .row = 2, .col = 7, .kind = 5, .seen = true});
    set_node(6, {.level = 0, .on_map = false});
    set_node(7, {.level = 1, .depth = 1}); // not shown yet
    set_node(8, {.site = 1, .level = 12, .row = 0, .col = 1, .kind = 1});
    set_node(9, {.level = 3, .col = 2, .kind = 1});
    set_node(10, {.level = 3, .col = 2, .kind = 4}); // overwrites node 9
    node_grid_build();
    EXPECT_EQ(game_var<s32>(VAR_g_site_rotation), 0);
    EXPECT_EQ(cell_node(2, 1, 5), 3);
    EXPECT_EQ(cell_icon(2, 1, 5), 2);
    EXPECT_EQ(cell_node(21, 2, 7), 4);
    EXPECT_EQ(cell_icon(21, 2, 7), 13) << "seen adds 8";
    EXPECT_EQ(cell_node(3, 0, 2), 10);
    EXPECT_EQ(cell_node(1, 0, 0), -1);
    EXPECT_EQ(cell_node(12, 0, 1), -1) << "site B node on site A";
    // Counting the filled cells also catches nodes put in the wrong place. Only nodes 3, 4 and 10
    // remain: 6 is off the map, 7 too deep, 8 on the other site and 9 overwritten.
    int placed = 0;
    for (int l = 0; l < 22; l++)
        for (int k = 0; k < 24; k++)
            placed += get16(game_ptr<u8>(VAR_g_site_grid) + l * 288 + k * 12) != -1;
    EXPECT_EQ(placed, 3);

    game_var<s16>(VAR_g_current_site) = 1;
    // With 13 levels, level 12 of node 8 is the last one of site B.
    EXPECT_EQ(site_get_level_count(), 13);
    node_grid_build();
    EXPECT_EQ(cell_node(12, 0, 1), 8);
    EXPECT_EQ(cell_node(2, 1, 5), -1) << "site A nodes pass the test on site B but are not placed";
}

TEST_F(Nodes, PlacesBeyondTheSiteStayOffTheGrid)
{
    // The largest place a record can hold lies far past the 23 levels of the grid.
    u8* p = node(11);
    // Site bit clear, place 4095, column 7: place 4094 counted from zero is level 1364, row 2.
    put16(p + 30, 0x7FFF);
    // Visible at depth 0, so only the place can keep this node off the grid.
    p[35] = 1;
    set_node(12, {.site = 1, .level = 14, .col = 1}); // past site B's 13 levels
    game_var<s16>(VAR_g_current_site) = 0;
    node_grid_build();
    game_var<s16>(VAR_g_current_site) = 1;
    node_grid_build();
    for (int l = 0; l < 23; l++)
        for (int k = 0; k < 24; k++)
            EXPECT_NE(get16(game_ptr<u8>(VAR_g_site_grid) + l * 288 + k * 12), 11);
    for (int l = 0; l < 23; l++)
        for (int k = 0; k < 24; k++)
            EXPECT_NE(get16(game_ptr<u8>(VAR_g_site_grid) + l * 288 + k * 12), 12) << "level " << l;
    set_node(13, {.parent = 11});
    // This has to follow set_node, which writes place 1 into the same word.
    put16(node(13) + 30, 0x7FFF);
    node_unlock_children(11, 0);
    EXPECT_TRUE(g_sounds.empty());
}

// The second argument picks one of the starting node's three keywords, at offset 16 + 2 * index. A
// match may sit in any of the other node's three positions.
TEST_F(Nodes, KeywordSearchStartsAfterTheNodeAndWraps)
{
    set_node(700, {.level = 4, .row = 2, .col = 3});
    set_node(100, {.level = 5, .row = 0, .col = 6});
    set_node(200, {.level = 6});
    set_node(300, {.level = 7, .visible = false});
    set_node(715, {.level = 8});
    set_node(0, {.level = 9, .on_map = false});
    put16(node(700) + 18, 55);
    put16(node(100) + 20, 55); // found after wrapping
    put16(node(200) + 16, 55);
    put16(node(300) + 16, 55); // hidden
    put16(node(0) + 16, 55); // shown nowhere: skipped after -1s are written
    node_grid_build();
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    // The outputs start at 99, a column and level that no node here has, so a result that was
    // never written shows up. The column is passed before the level.
    s16& c = memory.item<s16>(99);
    s16& l = memory.item<s16>(99);
    EXPECT_EQ(node_find_by_keyword(700, 1, &c, &l), 1);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(c, 6);
    EXPECT_EQ(node_find_by_keyword(100, 2, &c, &l), 1);
    EXPECT_EQ(l, 6) << "from node 100 the next match is 200";
    EXPECT_EQ(node_find_by_keyword(200, 0, &c, &l), 1);
    EXPECT_EQ(l, 4) << "node 300 is hidden; 700 follows";

    // The last node searches 0 to 714 only, and a keyword of -1 matches -1.
    put16(node(715) + 16, -1);
    // The fixture's keywords start at 1000, so -1, 4 and 55 can only match where this test puts
    // them.
    put16(node(2) + 20, -1);
    set_node(2, {.level = 10, .col = 1});
    node_grid_build();
    EXPECT_EQ(node_find_by_keyword(715, 0, &c, &l), 1);
    EXPECT_EQ(l, 10);
    put16(node(2) + 20, 4);
    // Node 715 still holds -1 itself, so this also shows that a node does not find itself.
    EXPECT_EQ(node_find_by_keyword(715, 0, &c, &l), 0);
    EXPECT_EQ(node_find_by_keyword(715, 3, &c, &l), 0) << "no fourth keyword";
    EXPECT_EQ(node_find_by_keyword(716, 0, &c, &l), 0);
}

// The second argument tells whether the caller has already played the sound. Children become
// visible if they have a place on the map, but enter the grid only if they can be displayed now.
TEST_F(Nodes, UnlockOnceWithOneSound)
{
    set_node(1, {.level = 0, .kind = 7, .unlock = 0});
    set_node(20, {.level = 2, .row = 1, .col = 3, .kind = 3, .visible = false, .parent = 1});
    set_node(21, {.level = 2, .row = 1, .col = 4, .kind = 5, .visible = false, .parent = 1});
    set_node(22, {.level = 0, .on_map = false, .visible = false, .parent = 1});
    set_node(23, {.site = 1, .level = 3, .visible = false, .parent = 1});
    set_node(24, {.level = 4, .depth = 3, .visible = false, .parent = 1});
    // Built while the children are hidden, so their cells are empty and can only be filled by the
    // unlock.
    node_grid_build();
    node_unlock_children(1, 0);
    EXPECT_EQ(g_sounds, std::vector<s16>({31}));
    EXPECT_EQ(cell_node(2, 1, 3), 20);
    EXPECT_EQ(cell_icon(2, 1, 3), 3);
    EXPECT_EQ(cell_node(2, 1, 4), 21);
    // The reload gets the level and the cell index within it: row 1, column 3 is 1 * 8 + 3 = 11.
    EXPECT_EQ(g_reloads, (std::vector<std::pair<u32, u32>>({{2, 11}, {2, 12}})));
    EXPECT_EQ(node(20)[35] & 1, 1);
    EXPECT_EQ(node(22)[35] & 1, 0) << "off the map: never made visible";
    EXPECT_EQ(node(23)[35] & 1, 1) << "other site: visible, not placed";
    EXPECT_EQ(node(24)[35] & 1, 1) << "too deep: visible, not placed";
    EXPECT_EQ(node(1)[35] & 4, 4);
    EXPECT_EQ(node(1)[35] & 1, 0) << "a special scene vanishes once opened";

    // Already seen: nothing happens, even when a child would now be displayable.
    game_var<s16>(VAR_g_media_played_count) = 5;
    g_sounds.clear();
    g_reloads.clear();
    node_unlock_children(1, 0);
    EXPECT_TRUE(g_sounds.empty());
    EXPECT_EQ(cell_node(4, 0, 0), -1);

    // A sound already played by the caller is not played again.
    set_node(30, {.level = 5, .kind = 2});
    set_node(31, {.level = 6, .visible = false, .parent = 30});
    node_unlock_children(30, 1);
    EXPECT_TRUE(g_sounds.empty());
    // No build runs after node 31 is set up, so the unlock itself wrote this cell.
    EXPECT_EQ(cell_node(6, 0, 0), 31);
    EXPECT_EQ(node(30)[35] & 1, 1) << "a media node stays";
}

// An accepted node gives 0 or 1, a refused one 2 to 4. Acceptance needs a depth no greater than
// the endings played and an unlock level no greater than the one reached, which is stricter on
// depth than being shown.
TEST_F(Nodes, SelectVerdictDrawsFromTheSeededGenerator)
{
    set_node(40, {.level = 1, .row = 2, .col = 4, .unlock = 1, .depth = 1});
    game_var<s16>(VAR_g_media_played_count) = 1;
    game_var<s16>(VAR_g_sskn_level) = 1;
    node_grid_build();
    // The cursor row counts rows through all levels, so level 1, row 2 is 5.
    game_var<s16>(VAR_g_site_cursor_row) = 1 * 3 + 2;
    game_var<s16>(VAR_g_site_cursor_col) = 4;
    struct Case {
        int depth, played, unlock, sskn;
        bool accept;
    };
    const Case cases[] = {
        {1, 1, 1, 1, true},
        {2, 1, 0, 0, false}, // shown (depth played + 1) but refused
        {0, 0, 2, 1, false},
        {0, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth * 1000 + c.played * 100 + c.unlock * 10 + c.sskn);
        // The bytes are changed in place without a new build, since the cell under the cursor
        // keeps pointing to node 40.
        node(40)[34] = static_cast<u8>(c.unlock);
        node(40)[35] = static_cast<u8>(c.depth << 4 | 1);
        game_var<s16>(VAR_g_media_played_count) = static_cast<s16>(c.played);
        game_var<s16>(VAR_g_sskn_level) = static_cast<s16>(c.sskn);
        for (s32 seed : {1, 2, 3, 77}) {
            game_srand(seed);
            const s32 got = node_pick_select_anim();
            // Seeding again repeats the draw the function made. A draw of 5 would give 5 % 2 = 1
            // when accepted and 2 + 5 % 3 = 4 when refused.
            game_srand(seed);
            const s32 draw = game_rand();
            EXPECT_EQ(got, c.accept ? draw % 2 : 2 + draw % 3) << seed;
        }
    }
    game_var<s16>(VAR_g_site_cursor_col) = 5;
    EXPECT_EQ(node_pick_select_anim(), -1);
    // Row 500 would be level 166, far past the grid.
    game_var<s16>(VAR_g_site_cursor_row) = 500;
    EXPECT_EQ(node_pick_select_anim(), -1) << "a cursor off the grid";
}

TEST_F(Nodes, MediaTestAndReset)
{
    set_node(50, {.level = 0, .kind = 6});
    node_grid_build();
    game_var<s16>(VAR_g_site_cursor_row) = 0;
    game_var<s16>(VAR_g_site_cursor_col) = 0;
    EXPECT_EQ(node_cursor_is_media(), 1);
    // Kind 7 in the upper four bits, then kind 15 below: neither counts as media, while kind 6
    // does.
    node(50)[34] = 0x70;
    EXPECT_EQ(node_cursor_is_media(), 0);
    node(50)[34] = 0xF0;
    EXPECT_EQ(node_cursor_is_media(), 0);
    game_var<s16>(VAR_g_site_cursor_col) = 1;
    EXPECT_EQ(node_cursor_is_media(), 0);

    node(60)[35] = 0xF0 | 8 | 4 | 1; // visible and seen, not visible at start
    node(61)[35] = 0x30 | 2; // visible at start
    node(61)[34] = 0x5A;
    node_reset_all();
    // The reset clears seen and copies bit 1, visible at start, into bit 0. Depth and bit 3 stay:
    // 0xFD becomes 0xF8, and 0x32 becomes 0x33.
    EXPECT_EQ(node(60)[35], 0xF0 | 8);
    EXPECT_EQ(node(61)[35], 0x30 | 2 | 1);
    EXPECT_EQ(node(61)[34], 0x5A);
}

TEST_F(Nodes, TextWindowNameAndLines)
{
    // The game's label strings lie in console memory.
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    // The label table is global and its new pointers lead into buffers that end with this test, so
    // the old ones are put back at the end. The checks use EXPECT because an early return would
    // skip that.
    void* saved[51];
    std::memcpy(saved, g_node_label_strings, sizeof saved);
    g_node_label_strings[0] = memory.text("First line");
    g_node_label_strings[1] = memory.text("A line far longer than fifteen");
    g_node_label_strings[2] = memory.text("");
    set_node(70, {.level = 3, .row = 1, .col = 2});
    // The eight bytes are the seven letters and the terminator; the four line indices follow
    // directly at offset 8. The window shows only the first six letters.
    std::memcpy(node(70), "Seventy", 8);
    put16(node(70) + 8, 0);
    put16(node(70) + 10, 1);
    put16(node(70) + 12, 51); // past the table
    put16(node(70) + 14, -300); // before it
    node_grid_build();
    char* slots = game_ptr<char>(VAR_g_text_window_labels);
    // The filler is not zero, so a missing terminator or an untouched slot shows. The four slots
    // are 18 bytes each.
    std::memset(slots, 'x', 72);
    // Cell index 10 is row 1, column 2.
    site_set_node_info(3, 10);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_next_name), "Sevent");
    EXPECT_STREQ(slots, "First line");
    // Fifteen characters of a line are kept, followed by the terminator.
    EXPECT_STREQ(slots + 18, "A line far long");
    EXPECT_STREQ(slots + 36, "");
    EXPECT_STREQ(slots + 54, "");

    // Set beforehand to show that an empty cell clears it.
    game_var<s32>(VAR_g_site_cursor_on_node) = 1;
    site_set_node_info(3, 11);
    EXPECT_EQ(game_var<s32>(VAR_g_site_cursor_on_node), 0);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_next_name), "Unknown");
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(slots[k * 18], 0);
    // A level past the grid, then a cell index one past the 24 of a level.
    site_set_node_info(40, 0);
    site_set_node_info(0, 24);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_next_name), "Unknown");
    std::memcpy(g_node_label_strings, saved, sizeof saved);
}

} // namespace
