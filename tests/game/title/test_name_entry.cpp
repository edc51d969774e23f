// The player name entry over the synthetic discs' tables: the keyboard's cursor rules and
// irregular columns, what each cell does to the name, the romaji of name codes, the
// keyboard, name, captions and marks as sorted, and whole runs driven by pad commands.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/core/vsync.h"
#include "game/title/name_entry.h"
#include "tests/game/screen_fixture.h"

using namespace gametest;
using namespace screentest;

namespace {

// The function-local static is built on the first call, and later calls in this file return the
// same object, so its error state and tables are shared by the tests.
const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "name_entry"});
    return d;
}

using Cell = std::pair<int, int>; // keyboard column, row

// The cells of the keyboard, as a kana chart has them.
bool cell_exists(int column, int row)
{
    // Lists the columns with gaps and the rows they do have; a column missing from the map has all
    // five rows. The listed columns lack 2, 3, 2 and 1 rows, which leaves 13 * 5 - 8 = 57 keys.
    static const std::map<int, std::set<int>> kRows = {
        {7, {0, 2, 4}}, {9, {0, 4}}, {11, {0, 2, 4}}, {12, {0, 2, 3, 4}}};
    // The range check has to come first: a column outside the map counts as complete, so column 13
    // would otherwise pass as a key.
    if (column < 0 || column > 12 || row < 0 || row > 4)
        return false;
    const auto it = kRows.find(column);
    return it == kRows.end() || it->second.count(row) > 0;
}

// The eight directions must stay numbered 1 to 8 without a gap, because the reachability test
// loops over these numbers instead of the names.
enum : s16 { Up = 1, UpLeft, UpRight, Left, Right, Down, DownLeft, DownRight };
enum : s16 { Circle = 17, Cross = 18, Start = 20 };

class NameEntryTest : public ::testing::Test {
protected:
    // A fatal failure in start_screen ends the set-up here, before name_entry_init runs, and the
    // test body is then skipped. The state is zeroed before init, so what init leaves unset reads
    // as zero.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        e_ = NameEntry {};
        name_entry_init(&e_);
    }
    // Both heap pointers are cleared together, so the next test does not start with pointers into
    // this test's heap.
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }

    // Places the cursor directly, applies one command and returns where it ends. The position is
    // overwritten on each call, so cases do not depend on one another; the cursor stays at the new
    // cell afterwards.
    Cell moved(Cell from, s16 command)
    {
        e_.cursor_column = static_cast<s16>(from.first);
        e_.cursor_row = static_cast<s16>(from.second);
        name_entry_move_cursor(&e_, command);
        return {e_.cursor_column, e_.cursor_row};
    }

    // Presses circle on each cell in turn; the codes of the name afterwards.
    std::vector<int> typed(const std::vector<Cell>& cells)
    {
        // Resetting the length is enough to empty the name. Codes of an earlier case may remain
        // behind it, which is why the result is cut at the length and not read from the whole
        // array.
        e_.length = 0;
        for (Cell c : cells) {
            e_.cursor_column = static_cast<s16>(c.first);
            e_.cursor_row = static_cast<s16>(c.second);
            name_entry_add_char(&e_);
        }
        return {e_.codes, e_.codes + e_.length};
    }

    // Writes the codes straight into the state, past the keyboard's rules, so sequences that the
    // cells would refuse can be converted too. The sequences passed in this file hold at most
    // eight codes.
    std::string romaji(const std::vector<int>& codes)
    {
        e_.length = static_cast<s16>(codes.size());
        for (size_t k = 0; k < codes.size(); k++)
            e_.codes[k] = static_cast<u8>(codes[k]);
        // With the buffer full of x and no zero in it, the returned string is right only if the
        // conversion writes its own terminator, for an empty name as well.
        std::memset(game_ptr<char>(VAR_g_player_name), 'x', 56);
        name_entry_make_romaji(&e_);
        return game_ptr<char>(VAR_g_player_name);
    }

    NameEntry e_;
};

// ---- Cursor ----

TEST_F(NameEntryTest, CursorStepsOverTheChartsGaps)
{
    EXPECT_EQ(Cell(e_.cursor_column, e_.cursor_row), Cell(5, 1)) << "the cursor starts on hi";
    struct Case {
        Cell from;
        s16 command;
        Cell to;
    };
    // A move that meets a gap goes on to the next column that has the row: left from (8, 1) passes
    // column 9, which has rows 0 and 4, and ends at (10, 1). From there left stays put, as neither
    // column 11 nor 12 has row 1. The order within a diagonal shows too: up-left from (6, 1) goes
    // to (8, 1) and then (8, 0), while going up first would end at (7, 0).
    const Case cases[] = {
        // Left raises the column; the ya, wa, small-kana and mark columns hold only some rows.
        {{5, 1}, Left, {6, 1}},
        {{6, 1}, Left, {8, 1}},
        {{6, 3}, Left, {8, 3}},
        {{6, 0}, Left, {7, 0}},
        {{6, 2}, Left, {7, 2}},
        {{6, 4}, Left, {7, 4}},
        {{7, 2}, Left, {8, 2}},
        {{8, 0}, Left, {9, 0}},
        {{8, 4}, Left, {9, 4}},
        {{8, 2}, Left, {10, 2}},
        {{8, 1}, Left, {10, 1}},
        {{9, 4}, Left, {10, 4}},
        {{10, 0}, Left, {11, 0}},
        {{10, 2}, Left, {11, 2}},
        {{10, 3}, Left, {12, 3}},
        {{10, 1}, Left, {10, 1}},
        {{11, 4}, Left, {12, 4}},
        {{12, 2}, Left, {12, 2}},
        // Right lowers it.
        {{0, 3}, Right, {0, 3}},
        {{3, 2}, Right, {2, 2}},
        {{12, 3}, Right, {10, 3}},
        {{12, 0}, Right, {11, 0}},
        {{12, 4}, Right, {11, 4}},
        {{11, 2}, Right, {10, 2}},
        {{10, 0}, Right, {9, 0}},
        {{10, 4}, Right, {9, 4}},
        {{10, 1}, Right, {8, 1}},
        {{10, 3}, Right, {8, 3}},
        {{9, 4}, Right, {8, 4}},
        {{8, 1}, Right, {6, 1}},
        {{8, 3}, Right, {6, 3}},
        {{8, 2}, Right, {7, 2}},
        {{8, 4}, Right, {7, 4}},
        {{7, 0}, Right, {6, 0}},
        // Up and down.
        {{4, 0}, Up, {4, 0}},
        {{4, 3}, Up, {4, 2}},
        {{7, 4}, Up, {7, 2}},
        {{7, 2}, Up, {7, 0}},
        {{11, 4}, Up, {11, 2}},
        {{9, 4}, Up, {9, 0}},
        {{12, 2}, Up, {12, 0}},
        {{12, 3}, Up, {12, 2}},
        {{12, 4}, Up, {12, 3}},
        {{4, 4}, Down, {4, 4}},
        {{0, 0}, Down, {0, 1}},
        {{7, 0}, Down, {7, 2}},
        {{11, 2}, Down, {11, 4}},
        {{9, 0}, Down, {9, 4}},
        {{12, 0}, Down, {12, 2}},
        {{12, 2}, Down, {12, 3}},
        // A diagonal is the horizontal step, then the vertical one from where it left off.
        {{6, 2}, UpLeft, {7, 0}},
        {{6, 1}, UpLeft, {8, 0}},
        {{8, 2}, DownRight, {7, 4}},
        {{10, 1}, UpLeft, {10, 0}},
        {{12, 3}, DownRight, {10, 4}},
        {{0, 4}, DownRight, {0, 4}},
        {{9, 4}, UpRight, {8, 3}},
        {{8, 0}, DownLeft, {9, 4}},
        // Other commands leave it.
        {{5, 1}, 0, {5, 1}},
        {{5, 1}, 9, {5, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moved(c.from, c.command), c.to)
            << "from (" << c.from.first << ", " << c.from.second << ") command " << c.command;

    // The left move on its own, as the loop's left step does it.
    e_.cursor_column = 6;
    e_.cursor_row = 3;
    // Column 7 has no row 3, so the direct call must skip it just as the Left command does.
    name_entry_cursor_left(&e_);
    EXPECT_EQ(Cell(e_.cursor_column, e_.cursor_row), Cell(8, 3));
}

TEST_F(NameEntryTest, EveryCellIsReachedAndNoMoveLeavesTheKeys)
{
    std::set<Cell> seen = {{5, 1}};
    std::vector<Cell> todo = {{5, 1}};
    while (!todo.empty()) {
        const Cell c = todo.back();
        todo.pop_back();
        for (s16 command = 1; command <= 8; command++) {
            const Cell to = moved(c, command);
            // Fatal on purpose: the search must not go on from a cell that is not a key, since the
            // moves from there have no defined result to compare.
            ASSERT_TRUE(cell_exists(to.first, to.second))
                << "from (" << c.first << ", " << c.second << ") command " << command << " to a gap";
            if (seen.insert(to).second)
                todo.push_back(to);
        }
    }
    // The cells found were each checked to be keys, so a count equal to the 57 keys of cell_exists
    // means that none was missed.
    EXPECT_EQ(seen.size(), 57u) << "all the keys are reachable";
}

// ---- Cells ----

TEST_F(NameEntryTest, CellsAddKanaSmallKanaAndMarksByTheKanaBefore)
{
    // In columns 0 to 6 a cell's code is 5 * column + row, so hi at (5, 1) is 26. The gaps shorten
    // the later columns: ya, yu and yo are 35 to 37, the next column 38 to 42, wa 43 and n 44.
    const Cell a {0, 0}, ka {1, 0}, ki {1, 1}, chi {3, 1}, tsu {3, 2}, te {3, 3}, to {3, 4};
    const Cell ha {5, 0}, hi {5, 1}, fu {5, 2}, ya {7, 0}, yo {7, 4}, ri {8, 1}, wa {9, 0}, n {9, 4};
    const Cell small_a {10, 0}, small_i {10, 1}, small_u {10, 2}, small_o {10, 4};
    const Cell small_ya {11, 0}, small_yu {11, 2}, small_yo {11, 4};
    const Cell long_mark {12, 0}, voicing {12, 2}, semi {12, 3}, small_tsu {12, 4};
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<int> codes;
    };
    // A refused cell leaves the name as it was, so it is missing from the expected codes. Voicing
    // replaces the last code and adds none: te is 18, voicing makes it 62, small a is refused and
    // small i adds 76. This is also why a full name still accepts voicing, but no small kana or
    // long mark.
    const std::vector<Case> cases = {
        {"chart cells", {a, ka, hi, ya, yo, ri, wa, n}, {0, 5, 26, 35, 37, 39, 43, 44}},
        {"n cannot start a name", {n, n, a}, {0}},
        {"small ya after an i kana", {ki, small_ya, ri, small_yu, chi, small_yo}, {6, 46, 39, 47, 16, 48}},
        {"small ya after ka is refused", {ka, small_ya, a, small_yu}, {5, 0}},
        {"small ya after a voiced i kana", {ki, voicing, small_yo}, {50, 48}},
        {"small a to o only after fu", {fu, small_a, fu, small_o, ka, small_a}, {27, 75, 27, 79, 5}},
        {"de takes small i only", {te, voicing, small_a, small_i}, {62, 76}},
        {"do takes small u only", {to, voicing, small_i, small_u}, {63, 77}},
        {"small kana and marks need a kana before them", {small_a, small_ya, long_mark, small_tsu, voicing}, {}},
        {"voicing", {ka, voicing, ha, voicing, te, voicing}, {49, 64, 62}},
        {"semi-voicing", {ha, semi, fu, semi, ka, semi}, {69, 71, 5}},
        {"chi, tsu, a and voiced kana stay",
         {chi, voicing, tsu, voicing, a, voicing, ka, voicing, voicing, semi},
         {16, 17, 0, 49}},
        {"one long mark", {a, long_mark, long_mark}, {0, 45}},
        {"small tsu not after n, the long mark or small tsu",
         {a, small_tsu, small_tsu, ka, n, small_tsu, long_mark, small_tsu},
         {0, 80, 5, 44, 45}},
        {"eight kana at most", {a, a, a, a, a, a, a, ka, ka}, {0, 0, 0, 0, 0, 0, 0, 5}},
        {"a full name: voicing changes its last kana", {a, a, a, a, a, a, a, ha, voicing}, {0, 0, 0, 0, 0, 0, 0, 64}},
        {"a full name: semi-voicing too", {a, a, a, a, a, a, a, ha, semi}, {0, 0, 0, 0, 0, 0, 0, 69}},
        {"a full name takes no more marks or small kana",
         {a, a, a, a, a, a, ki, ki, small_ya, long_mark, small_tsu},
         {0, 0, 0, 0, 0, 0, 6, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(typed(c.cells), c.codes) << c.what;
}

// ---- Romaji ----

TEST_F(NameEntryTest, RomajiOfNameCodes)
{
    // Plain codes up to 34 split into consonant and vowel by division by 5: 23 is 4 * 5 + 3, NE.
    // Voiced and semi-voiced codes do the same from 49: 67 - 49 = 18 is 3 * 5 + 3, BE. A small
    // kana that does not fit the code before it adds no letters, so {5, 46} gives KA and 46 alone
    // gives an empty string.
    const std::vector<std::pair<std::vector<int>, std::string>> cases = {
        {{0, 1, 2, 3, 4}, "AIUEO"},
        {{5, 11, 17, 23, 29, 30}, "KASITUNEHOMA"},
        {{35, 36, 37, 38, 42, 43, 44}, "YAYUYORAROWANN"},
        {{49, 55, 61, 67, 73}, "GAZIDUBEPO"},
        {{69, 70, 71, 72, 73}, "PAPIPUPEPO"},
        {{6, 46}, "KYA"},
        {{21, 47, 39, 48}, "NYURYO"},
        {{50, 46, 65, 47, 70, 48}, "GYABYUPYO"},
        {{5, 46}, "KA"},
        {{46}, ""},
        {{74}, ""},
        {{27, 75}, "FA"},
        {{27, 79}, "FO"},
        {{62, 76}, "DI"},
        {{63, 77}, "DU"},
        {{0, 75}, "A"},
        {{27, 75, 76}, "FA"},
        {{0, 45}, "A#"},
        {{0, 80, 5}, "A-KA"},
        {{44}, "NN"},
        {{6, 46, 6, 46, 6, 46, 6, 46}, "KYAKYAKYAKYA"},
        {{}, ""},
    };
    for (const auto& [codes, text] : cases) {
        EXPECT_EQ(romaji(codes), text);
    }

    // The letters are the program's own tables.
    std::memcpy(game_ptr<char>(VAR_g_romaji_consonants), "kstnhm", 6);
    // The lengths count the letters without the literal's terminating zero, so just the table's
    // letters are replaced.
    std::memcpy(game_ptr<char>(VAR_g_romaji_vowels), "aiueo", 5);
    std::memcpy(game_ptr<char>(VAR_g_romaji_y_vowels), "auo", 3);
    std::memcpy(game_ptr<char>(VAR_g_romaji_voiced_consonants), "gzdbp", 5);
    // Lower case marks the letters that came from the four tables. Code 6 gives k and its small ya
    // gives Y with a from the table of y vowels; 70 gives pi. Y, R and the whole of WA stay in
    // capitals, because they are not taken from these tables.
    EXPECT_EQ(romaji({6, 46, 70, 0, 36, 38, 43}), "kYapiaYuRaWA");
}

// ---- Drawing ----

struct Quad {
    int entry;
    int shade;
    // Both are upper halves of texture coordinate words: the colour table from the first corner's
    // word, the texture page from the second's.
    unsigned clut, page;
    // Corners run left to right, then top to bottom, as seen in the texture: 0 and 1 are the upper
    // pair, 2 and 3 the lower.
    std::array<std::pair<int, int>, 4> xy;
    std::array<std::pair<int, int>, 4> uv;
};

// Positions and texture coordinates alternate after the colour word: corner k has its position in
// word 1 + 2k and its coordinates in word 2 + 2k, with u in the low byte and v in the next.
Quad quad_of(const Packet& p)
{
    Quad q {p.entry, static_cast<int>(p.words[0] & 0xFF), p.words[2] >> 16, p.words[4] >> 16, {}, {}};
    for (int k = 0; k < 4; k++) {
        q.xy[k] = {p.x(1 + 2 * k), p.y(1 + 2 * k)};
        q.uv[k] = {static_cast<int>(p.words[2 + 2 * k] & 0xFF), static_cast<int>(p.words[2 + 2 * k] >> 8 & 0xFF)};
    }
    return q;
}

// The mesh has ten points to a row, so nine cells a side need indices 0 to 9 in both directions.
// The x values are signed and can lie left of the screen; the y values are unsigned bytes.
std::pair<int, int> mesh_point(int r, int c)
{
    return {game_ptr<s16>(VAR_g_name_entry_mesh_x)[10 * r + c], game_ptr<u8>(VAR_g_name_entry_mesh_y)[10 * r + c]};
}

// The keyboard cell a quad shows, read from its texture: three pages of five columns of
// 48 x 32 texel cells, right to left.
Cell key_of(const Quad& q)
{
    // The coordinates are inclusive, hence the + 47 and + 31 at the far corners. On page 7, u 96
    // and v 32 are two cells from the left in the second row: column 4 - 2 = 2, row 1.
    const int u0 = q.uv[0].first, v0 = q.uv[0].second;
    EXPECT_EQ(u0 % 48, 0);
    EXPECT_EQ(v0 % 32, 0);
    EXPECT_EQ(q.uv[1], std::make_pair(u0 + 47, v0));
    EXPECT_EQ(q.uv[2], std::make_pair(u0, v0 + 31));
    EXPECT_EQ(q.uv[3], std::make_pair(u0 + 47, v0 + 31));
    const std::map<unsigned, int> last_column = {{7, 4}, {6, 9}, {5, 14}};
    EXPECT_TRUE(last_column.count(q.page)) << "texture page " << q.page;
    // An unknown page yields column -1, which matches no key, where a plain lookup would throw and
    // end the test.
    return {last_column.count(q.page) ? last_column.at(q.page) - u0 / 48 : -1, v0 / 32};
}

TEST_F(NameEntryTest, KeyboardScrollsUnderTheHighlightOnTheMesh)
{
    // Besides the starting cell, the cursors sit at corners and in the irregular columns, so that
    // parts of the mesh fall off the keyboard on different sides.
    const std::vector<Cell> cursors = {{5, 1}, {0, 0}, {0, 4}, {12, 4}, {9, 4}, {7, 2}};
    for (Cell cursor : cursors) {
        SCOPED_TRACE("cursor (" + std::to_string(cursor.first) + ", " + std::to_string(cursor.second) + ")");
        e_.cursor_column = static_cast<s16>(cursor.first);
        e_.cursor_row = static_cast<s16>(cursor.second);
        // The 2D table must be started afresh for each cursor, or the quads of the cursor before
        // would be counted again.
        new_frame();
        name_entry_draw_keyboard(&e_);
        std::set<Cell> drawn, expected;
        int highlights = 0;
        for (const Packet& p : ot_packets(ot_2d())) {
            ASSERT_EQ(p.code(), 0x2Cu);
            const Quad q = quad_of(p);
            const Cell key = key_of(q);
            if (p.entry == 9) {
                highlights++;
                EXPECT_EQ(key, cursor) << "the cursor's key under the highlight";
                EXPECT_EQ(q.shade, 128);
                // Packed like the name's colour table, as row << 6 | x >> 4: 0x3C55 is (336, 241),
                // and the other keys' 0x3C54 is (320, 241), one table of 16 colours to its left.
                EXPECT_EQ(q.clut, 0x3C55u);
                const std::array<std::pair<int, int>, 4> fixed = {{{167, 102}, {236, 116}, {146, 126}, {219, 143}}};
                EXPECT_EQ(q.xy, fixed);
                continue;
            }
            ASSERT_EQ(p.entry, 10);
            EXPECT_EQ(q.clut, 0x3C54u);
            // Every cell has its own brightness: 40 + its number in the mesh.
            const int i = (q.shade - 40) / 9, n = (q.shade - 40) % 9;
            // The shade gives the cell back: 75 - 40 = 35 is row 3, cell 8. The lower bound
            // matters, because division truncates towards zero: shade 39 would give i = 0 and n =
            // -1, an index before the mesh row.
            ASSERT_TRUE(q.shade >= 40 && i < 9) << q.shade;
            drawn.insert({i, n});
            // The left edge of the texture lies on mesh row i + 1, not i, because key columns are
            // numbered from right to left and grow with i.
            EXPECT_EQ(q.xy[0], mesh_point(i + 1, n));
            EXPECT_EQ(q.xy[1], mesh_point(i, n));
            EXPECT_EQ(q.xy[2], mesh_point(i + 1, n + 1));
            EXPECT_EQ(q.xy[3], mesh_point(i, n + 1));
            // Mesh cell (3, 4) stands for the cursor's own key. With the cursor at (5, 1), cell
            // (0, 4) shows key (2, 1).
            EXPECT_EQ(key, Cell(i + cursor.first - 3, n + cursor.second - 4))
                << "mesh cell (" << i << ", " << n << ") shows the key three columns and four rows from the cursor";
        }
        EXPECT_EQ(highlights, 1);
        // Which mesh cells: those over a key, wholly right of x = 0, but not the two at the
        // cursor (the highlight takes one, the caption frame covers the other).
        for (int i = 0; i < 9; i++)
            for (int n = 0; n < 9; n++) {
                // The key is checked against the full 13 by 5 range and not with cell_exists,
                // because the chart's gaps are drawn as cells too.
                const int kc = i + cursor.first - 3, kr = n + cursor.second - 4;
                bool right_of_0 = true;
                for (auto [r, c] : {Cell {i, n}, Cell {i + 1, n}, Cell {i, n + 1}, Cell {i + 1, n + 1}})
                    right_of_0 = right_of_0 && mesh_point(r, c).first > 0;
                // Cell (3, 4) is the cursor's own place, taken by the highlight, and (3, 3) is the
                // one under the caption frame.
                if (kc >= 0 && kc <= 12 && kr >= 0 && kr <= 4 && right_of_0 && !(i == 3 && (n == 3 || n == 4)))
                    expected.insert({i, n});
            }
        EXPECT_EQ(drawn, expected);
    }
}

// Name code of a glyph on the glyph sheet.
int glyph_code(const Packet& p)
{
    // The sheet holds 15 glyphs of 16 texels a row, starting at v 65. For u 16 and v 113 the row
    // is 48 / 16 = 3, and the code 3 * 15 + 1 = 46.
    const int u = static_cast<int>(p.words[2] & 0xFF), v = static_cast<int>(p.words[2] >> 8 & 0xFF);
    EXPECT_EQ(u % 16, 0);
    EXPECT_EQ((v - 65) % 16, 0);
    return (v - 65) / 16 * 15 + u / 16;
}

TEST_F(NameEntryTest, NameGrowsLeftwardFromTheInputMark)
{
    const std::vector<int> codes = {6, 46, 27, 75, 62, 76, 80, 45};
    for (int length : {0, 1, 3, 7, 8}) {
        e_.length = static_cast<s16>(length);
        // All eight codes are copied whatever the length, so a glyph drawn from beyond the length
        // would show up in the comparison.
        std::copy(codes.begin(), codes.end(), e_.codes);
        new_frame();
        name_entry_draw_name(&e_);
        std::map<int, int> shown; // x: code
        for (const Packet& p : ot_packets(ot_2d())) {
            ASSERT_EQ(p.entry, 2);
            EXPECT_EQ(p.y(1), 135);
            EXPECT_EQ(p.words[3], 16u << 16 | 16u) << "16 x 16 glyphs";
            EXPECT_EQ(p.words[2] >> 16, 243u << 6 | 320u >> 4) << "colour table at (320, 243)";
            shown[p.x(1)] = glyph_code(p);
        }
        std::map<int, int> expected;
        if (length < 8)
            expected[136] = kNameInputMark;
        // With three kana the first is at 136 - 48 = 88 and the last at 120, beside the mark at
        // 136. With seven the first has reached 24; the eighth moves nothing and takes the mark's
        // place, so the first stays at 136 - 7 * 16 = 24.
        for (int k = 0; k < length; k++)
            expected[136 - 16 * (length < 8 ? length - k : 7 - k)] = codes[static_cast<size_t>(k)];
        EXPECT_EQ(shown, expected) << "length " << length;
    }
}

// ---- Whole runs ----

std::vector<s16> g_script;
// The run's state is kept at file scope because the functions that replace the pad and the sound
// are plain functions and receive no context.
size_t g_next;
std::vector<int> g_sounds;
int g_frames;
// The packets of each frame, read when the next frame asks for its command.
std::vector<std::vector<Packet>> g_drawn;

// Takes the place of the pad read, which the screen calls once a frame, and so also marks the
// frame boundaries.
void scripted_command()
{
    // The finished frame is in the other of the two buffers, hence the ^ 1. The first call has no
    // frame behind it, and the last frame of a run is not recorded, as no further call follows it.
    if (g_frames > 0)
        g_drawn.push_back(ot_packets(gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index) ^ 1)));
    g_frames++;
    // This default makes any script end: crosses take the kana away one a frame, and the cross on
    // the empty name leaves the screen.
    s16 command = Cross; // past the script: back out of the screen
    if (g_next < g_script.size())
        command = g_script[g_next++];
    game_var<s16>(VAR_g_pad_command) = command;
}

void record_sound(s16 n) { g_sounds.push_back(n); }

// The name is copied out of game memory, since the next run overwrites that buffer. The result is
// 1 for a name accepted with start and 0 for backing out.
struct RunResult {
    s32 result;
    std::string name;
};

RunResult run_script(const std::vector<s16>& script)
{
    g_script = script;
    // The recordings outlive a run, so they are reset here; otherwise the next script would start
    // at the old position and its sounds would be added to the old ones.
    g_next = 0;
    g_sounds.clear();
    g_frames = 0;
    g_drawn.clear();
    // An old name in the buffer shows that backing out leaves an empty string and not whatever was
    // there before.
    std::strcpy(game_ptr<char>(VAR_g_player_name), "JUNK");
    // The overrides last until this function returns, so they cover the whole run and nothing
    // after it.
    ScopedOverride pad(GFN_pad_read_command, &scripted_command);
    ScopedOverride sound(GFN_snd_play_sfx, &record_sound);
    ZazE_Sys_SetFastForward(1); // no vertical-blank thread runs here: VSync returns at once
    const s32 result = name_entry_run();
    ZazE_Sys_SetFastForward(0);
    return {result, game_ptr<char>(VAR_g_player_name)};
}

TEST_F(NameEntryTest, RunsEndByTheirPadCommands)
{
    struct Case {
        const char* what;
        std::vector<s16> script;
        s32 result;
        const char* name;
        std::vector<int> sounds;
    };
    // Circle sounds 0, cross 27 and an accepted start 30; moves and a start on an empty name are
    // silent. In the script with fu, down goes from hi to (5, 2), four lefts pass (6, 2), (7, 2)
    // and (8, 2) to (10, 2), and up reaches small i at (10, 1), which turns FU into FI.
    const std::vector<Case> cases = {
        {"cross on an empty name backs out", {Cross}, 0, "", {27}},
        {"start on an empty name does nothing", {Start, 0, Start, Circle, Start}, 1, "HI", {0, 30}},
        {"cross removes, then backs out", {Circle, Left, Circle, Cross, Cross, Cross}, 0, "", {0, 0, 27, 27, 27}},
        {"mi, hi removed, fu with small i",
         {Left, Circle, Right, Circle, Cross, Down, Circle, Left, Left, Left, Left, Up, Circle, Start},
         1,
         "MIFI",
         {0, 0, 27, 0, 0, 30}},
        {"circle sounds when nothing changes",
         {Circle, Circle, Circle, Circle, Circle, Circle, Circle, Circle, Circle, Start},
         1,
         "HIHIHIHIHIHIHIHI",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 30}},
        {"voicing on a full name",
         {Circle, Circle, Circle, Circle, Circle, Circle, Circle, Circle, Down, Left, Left, Left, Left, Left, Left,
          Circle, Start},
         1,
         "HIHIHIHIHIHIHIBI",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 30}},
    };
    for (const Case& c : cases) {
        // Counted anew for each script, so a block left behind is reported against the run that
        // left it, whether that run was accepted or backed out.
        const int blocks = heap_blocks_in_use();
        const RunResult r = run_script(c.script);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.name, c.name) << c.what;
        EXPECT_EQ(g_sounds, c.sounds) << c.what;
        EXPECT_EQ(g_next, c.script.size()) << c.what << ": ends on its last command";
        // g_next stops at the script's end even if the screen keeps asking, so the frame count is
        // what shows that no further command was read.
        EXPECT_EQ(g_frames, static_cast<int>(c.script.size())) << c.what;
        EXPECT_EQ(heap_blocks_in_use(), blocks) << c.what;
    }
}

// A sprite's rectangle: x, y, w, h.
std::array<int, 4> rect_of(const Packet& p)
{
    // Width and height share word 3, width in the low half and height in the high half.
    return {p.x(1), p.y(1), static_cast<int>(p.words[3] & 0xFFFF), static_cast<int>(p.words[3] >> 16)};
}

TEST_F(NameEntryTest, CaptionsAndMarksFollowTheNamesLength)
{
    // Frames: empty, then one to eight kana, eight again; past the script the crosses take
    // them away one a frame and back out.
    const std::vector<s16> script = {0, Circle, Circle, Circle, Circle, Circle, Circle, Circle, Circle, 0};
    run_script(script);
    // Ten scripted commands, eight crosses that remove kana and one that backs out make 19 reads.
    // Frames are recorded from the second read on, which gives 18.
    ASSERT_EQ(g_drawn.size(), 18u);
    const std::array<std::array<int, 4>, 5> captions = {
        {{154, 19, 168, 16}, {146, 42, 168, 16}, {64, 32, 256, 8}, {0, 151, 152, 8}, {152, 103, 72, 56}}};
    const u8* pos = game_ptr<u8>(VAR_g_name_entry_glyph_pos);
    for (size_t f = 0; f < g_drawn.size(); f++) {
        // Frame 9 repeats the full name, and from frame 10 the crosses count down: 17 - 10 = 7,
        // reaching 0 at frame 17.
        const int length = f <= 8 ? static_cast<int>(f) : f == 9 ? 8 : 17 - static_cast<int>(f);
        SCOPED_TRACE("frame " + std::to_string(f) + ", length " + std::to_string(length));
        std::vector<std::array<int, 4>> shown;
        std::set<int> marks;
        int keys = 0, name = 0;
        for (const Packet& p : g_drawn[f]) {
            if (p.entry == 1) {
                shown.push_back(rect_of(p));
            } else if (p.entry == 3) {
                ASSERT_EQ(p.code(), 0x2Cu);
                // A mark turns about its centre: its corners' middle names it.
                const int cx = (p.x(1) + p.x(3) + p.x(5) + p.x(7)) / 4, cy = (p.y(1) + p.y(3) + p.y(5) + p.y(7)) / 4;
                // The table holds the upper left corners as x, y byte pairs, and + 8 moves to the
                // centre of a 16 x 16 mark. One pixel of tolerance takes up the rounding of turned
                // corners and of the division by 4.
                for (int k = 0; k < 8; k++)
                    if (std::abs(cx - (pos[2 * k] + 8)) <= 1 && std::abs(cy - (pos[2 * k + 1] + 8)) <= 1)
                        marks.insert(k);
            } else if (p.entry == 9 || p.entry == 10) {
                keys++;
            } else if (p.entry == 2) {
                name++;
            }
        }
        // Sorted 4, 3, 2, 1, 0 at one position: drawn 0 first.
        std::vector<std::array<int, 4>> expected;
        // Caption 1 is the one that depends on the name: it appears once there is at least one
        // kana.
        for (int k = 0; k < 5; k++)
            if (k != 1 || length > 0)
                expected.push_back(captions[static_cast<size_t>(k)]);
        EXPECT_EQ(shown, expected);
        std::set<int> expected_marks;
        // The missing mark moves with the length: mark 7 for an empty name, mark 4 for three kana.
        // At eight kana 7 - 8 matches no mark, and the full set is shown.
        for (int k = 0; k < 8; k++)
            if (length == 8 || k != 7 - length)
                expected_marks.insert(k);
        EXPECT_EQ(marks, expected_marks);
        // A lower bound is enough here; the exact set of cells is compared in the keyboard's own
        // test.
        EXPECT_GE(keys, 25) << "the keyboard is drawn";
        // Below eight kana the input mark is sorted along with the name and adds one sprite.
        EXPECT_EQ(name, length < 8 ? length + 1 : 8);
    }
}

} // namespace
