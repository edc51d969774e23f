// The in-site menu grid over the synthetic discs: the menu picture loaded, the opening's
// call count and its first letters, rows turning to their labels and back (overflow cells
// past the grid's edge, the two banks of two successive row changes, the first letter
// kept), the cells' mirror flags, the confirmation's frames, what the grid sorts where,
// and the heap back at its start once the menu has closed or could not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/gfx/menu_grid.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/arena_stack.h"
#include "game/gfx/gfx_states.h"
#include "tests/game/screen_fixture.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "text_window", "menu_grid"});
    return d;
}

s16& var16(u32 address) { return game_var<s16>(address); }

char g_magic[] = "napk"; // the packed entries' magic, as the program's pointer table gives it

// Positions used in the 2D table, with how many packets each holds.
std::map<int, int> entries_used()
{
    std::map<int, int> used;
    for (const Packet& p : ot_packets(ot_2d()))
        used[p.entry]++;
    return used;
}

class MenuGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        fill_vram(0);
        g_menu_sprites = nullptr;
        g_lz_magic[0] = g_magic;
        var16(VAR_g_menu_anim_frame) = 0;
        game_var<u32>(VAR_g_menu_row_flip_frames) = 0;
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32) {});
        text_window_init(68, 49);
        free_at_start_ = heap_get_free();
    }
    void TearDown() override
    {
        g_menu_sprites = nullptr;
        g_lz_magic[0] = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }

    // Opens the menu a frame a call; the number of calls.
    static int open()
    {
        for (int calls = 1; calls <= 200; calls++) {
            new_frame();
            if (menu_open() != 0)
                return calls;
        }
        return -1;
    }

    s32 free_at_start_ = 0;
};

TEST_F(MenuGrid, PictureIsLoadedAndItsBuffersGiven)
{
    ScopedOverride draw(
        GFN_loading_anim_draw, +[](s32) {});
    var16(VAR_g_menu_anim_frame) = 7;
    menu_load_texture();
    const std::vector<u16> px = vram(640, 456, 62, 48);
    for (int k = 0; k < 62 * 48; k++)
        ASSERT_EQ(px[k], 5 << 12 | 2 << 2 | (k & 3)) << k;
    EXPECT_EQ(vram(7, 483, 1, 1)[0], 2 << 4 | 7);
    EXPECT_EQ(var16(VAR_g_menu_anim_frame), 0);
    EXPECT_EQ(heap_get_free(), free_at_start_);

    fill_vram(0);
    void* hog = heap_alloc(static_cast<u32>(heap_get_free()) - 64);
    const std::string out = stdout_of([] { menu_load_texture(); });
    EXPECT_NE(out.find("[vorl] no heap room for the menu picture (137 bytes)"), std::string::npos) << out;
    EXPECT_EQ(vram(640, 456, 62, 48), std::vector<u16>(62 * 48, 0));
    heap_free(hog);
}

TEST_F(MenuGrid, OpeningTakes99CallsAndEndsOnRowTwosLabel)
{
    EXPECT_EQ(open(), 99);
    EXPECT_EQ(var16(VAR_g_menu_row), 2);
    EXPECT_EQ(var16(VAR_g_menu_wrap_bank), 1);
    EXPECT_EQ(var16(VAR_g_menu_state), kMenuRows);
    EXPECT_EQ(var16(VAR_g_menu_busy), 0);
    EXPECT_EQ(var16(VAR_g_menu_anim_frame), 0);
    ASSERT_NE(g_menu_sprites, nullptr);
    EXPECT_EQ(heap_blocks_in_use(), 1);
    // The unfold's first letters: cell, u, VRAM y of the label.
    struct First {
        int cell, u, y;
    } firsts[] = {{8, 96, 440}, {19, 96, 464}, {36, 0, 464}, {47, 0, 488}};
    for (const First& f : firsts) {
        SCOPED_TRACE(f.cell);
        const PolySprite& s = menu_record(kIcon0 + f.cell);
        EXPECT_EQ(s.clut, 0x7840);
        EXPECT_EQ(s.u, f.u);
        EXPECT_EQ(s.v, f.y & 0xFF);
        EXPECT_EQ(s.tpage, GetTPage(0, 0, 704, f.y));
        EXPECT_EQ(s.attribute, 0u);
    }
    // Row 2 ("CHANGE" from cell 24, label at VRAM (728, 488)) spells its label: four
    // letters in the grid, the first standing out, two in bank 0's overflow cells.
    for (int j = 0; j < 4; j++) {
        const PolySprite& s = menu_record(kIcon0 + 24 + j);
        EXPECT_EQ(s.u, 16 * (6 + j)) << j;
        EXPECT_EQ(s.clut, j == 0 ? 0x7841 : 0x7842) << j;
    }
    for (int j = 0; j < 2; j++) {
        const PolySprite& s = menu_record(15 + j);
        EXPECT_EQ(s.x, 248 + 24 * j);
        EXPECT_EQ(s.y, 24 * (24 / 7 + 1));
        EXPECT_EQ(s.u, 16 * (6 + 4 + j));
        EXPECT_EQ(s.v, 488 & 0xFF);
        EXPECT_EQ(s.tpage, 0x1B);
        EXPECT_EQ(s.w * 100 + s.h, 1624);
    }
}

TEST_F(MenuGrid, FirstFramesExpandEveryCellTurnedFromItsPlace)
{
    new_frame();
    ASSERT_EQ(menu_open(), 0);
    const std::map<int, int> used = entries_used();
    for (int n = 0; n < kMenuCells; n++) {
        EXPECT_EQ(used.count(kIcon0 + n), 1u) << n;
        EXPECT_EQ(used.count(kBack0 + n), 1u) << n;
    }
    EXPECT_EQ(used.size(), 98u);
    for (int f = 1; f <= 16; f++) {
        new_frame();
        menu_open();
    }
    // At the end of the expansion every cell stands at its grid place, unturned.
    for (int n : {0, 24, 48}) {
        const PolySprite& icon = menu_record(kIcon0 + n);
        EXPECT_EQ(icon.x, 152 + 24 * (n % 7 - 3));
        EXPECT_EQ(icon.y, 96 + 24 * (n / 7 - 3));
        EXPECT_EQ(icon.rotation.vy, 0);
        EXPECT_EQ(menu_record(kBack0 + n).x, 153 + 21 * (n % 7 - 3));
    }
    // Cell flags: the icon's first flag mirrors it upside down, the background's left
    // to right (cells 1 and 2 have one flag each in the fixture).
    EXPECT_EQ(menu_record(kIcon0 + 1).attribute, 0x400000u);
    EXPECT_EQ(menu_record(kBack0 + 1).attribute, 0x800000u);
    EXPECT_EQ(menu_record(kIcon0 + 2).attribute, 0x800000u);
    EXPECT_EQ(menu_record(kBack0 + 2).attribute, 0x400000u);
    EXPECT_EQ(menu_record(kIcon0 + 3).attribute, 0xC00000u);
    // Icons 1 to 12 in the first strip, the rest in the second.
    EXPECT_EQ(menu_record(kIcon0 + 11).u, 16 * 11);
    EXPECT_EQ(menu_record(kIcon0 + 11).v, 200);
    EXPECT_EQ(menu_record(kIcon0 + 12).u, 0);
    EXPECT_EQ(menu_record(kIcon0 + 12).v, 216);
}

TEST_F(MenuGrid, SuccessiveRowChangesUseBothBanksAndKeepTheFirstLetter)
{
    ASSERT_EQ(open(), 99);
    // Row 2 turns back while row 1 ("ABOUT" from cell 19, three letters past the edge)
    // turns out, in the same frames; the bank changes with the row.
    var16(VAR_g_menu_wrap_bank) = 1;
    std::vector<std::map<int, int>> frames;
    std::vector<int> rolls; // row 1's first cell's turn about the view axis
    int back = 0, out = 0;
    for (int t = 0; t <= 16; t++) {
        new_frame();
        back += menu_row_flip_to_icons(2);
        out += menu_row_flip_to_label(1);
        frames.push_back(entries_used());
        rolls.push_back(menu_record(kIcon0 + 19).rotation.vz);
    }
    EXPECT_EQ(back, 1);
    EXPECT_EQ(out, 1);
    // The roll steps on every frame but the middle one, where the cell stands edge-on.
    for (int t = 1; t <= 16; t++)
        EXPECT_EQ((rolls[t] - rolls[t - 1]) & 4095, t == 8 ? 0 : 256) << "frame " << t;
    // Overflow: row 2's (bank 0, records 15-16) drawn before the middle only, row 1's
    // (bank 1, records 19-21) after it only.
    EXPECT_EQ(frames[4].count(15) + frames[4].count(16), 2u);
    EXPECT_EQ(frames[4].count(19), 0u);
    EXPECT_EQ(frames[12].count(15), 0u);
    EXPECT_EQ(frames[12].count(19) + frames[12].count(20) + frames[12].count(21), 3u);
    for (int j = 0; j < 3; j++) {
        const PolySprite& s = menu_record(19 + j);
        EXPECT_EQ(s.x, 248 + 24 * j);
        EXPECT_EQ(s.y, 24 * (19 / 7 + 1));
        EXPECT_EQ(s.u, 16 * (6 + 2 + j));
    }
    EXPECT_EQ(menu_record(15).u, 16 * (6 + 4)) << "the old row's letters stay in their bank";
    // Row 1's grid cells 19 and 20 hold its first two letters; row 2 has its icons back
    // but for its first cell, which keeps its letter in the plain colours.
    EXPECT_EQ(menu_record(kIcon0 + 19).u, 96);
    EXPECT_EQ(menu_record(kIcon0 + 20).u, 112);
    const PolySprite& first = menu_record(kIcon0 + 24);
    EXPECT_EQ(first.u, 96);
    EXPECT_EQ(first.clut, 0x7840);
    for (int n = 25; n < 28; n++) {
        const PolySprite& s = menu_record(kIcon0 + n);
        EXPECT_EQ(s.clut, 0x78C0) << n;
        EXPECT_EQ(s.tpage, 0x1A) << n;
        EXPECT_EQ(s.v, (1 + n % 24) <= 12 ? 200 : 216) << n;
    }
    EXPECT_EQ(game_var<u32>(VAR_g_menu_row_flip_frames), 0u) << "both turns end at rest";
}

TEST_F(MenuGrid, DrawSortsTheGridPanelsAndOverflowAtTheirPositions)
{
    ASSERT_EQ(open(), 99);
    var16(VAR_g_menu_state) = kMenuConfirm;
    new_frame();
    menu_draw();
    std::map<int, int> used = entries_used();
    EXPECT_EQ(used[1], 1);
    EXPECT_EQ(used[2], 2);
    EXPECT_EQ(used[3], 2);
    EXPECT_EQ(used[4], 1);
    EXPECT_EQ(used[5], 2) << "version text and backdrop";
    EXPECT_EQ(used[15] + used[16], 2) << "the current row's overflow letters";
    EXPECT_EQ(used.count(19), 0u);
    for (int n = 0; n < kMenuCells; n++)
        EXPECT_EQ(used[kIcon0 + n] + used[kBack0 + n], 2) << n;

    var16(VAR_g_menu_state) = kMenuDenied;
    new_frame();
    menu_draw();
    used = entries_used();
    EXPECT_EQ(used[1], 2) << "permission denied";
    EXPECT_EQ(used[2], 2);
    EXPECT_EQ(used.count(3), 0u);

    new_frame();
    menu_draw_grid_masked(2, 4);
    used = entries_used();
    for (int n : {24, 25, 26, 27, 47, 48})
        EXPECT_EQ(used.count(kIcon0 + n), 0u) << n;
    EXPECT_EQ(used.count(kIcon0 + 23), 1u);
    EXPECT_EQ(used[4], 2);
    EXPECT_EQ(used.count(5), 0u);
}

TEST_F(MenuGrid, ConfirmationShowsForNineFrames)
{
    ASSERT_EQ(open(), 99);
    int calls = 0;
    s32 done = 0;
    while (done == 0 && calls < 20) {
        new_frame();
        done = menu_confirm_show();
        calls++;
    }
    EXPECT_EQ(calls, 9);
    const std::map<int, int> used = entries_used();
    EXPECT_EQ(used.at(0), 1);
    EXPECT_EQ(used.at(1), 2);
    EXPECT_EQ(used.at(2), 2);
    EXPECT_EQ(used.at(3), 1);
    EXPECT_EQ(var16(VAR_g_menu_anim_frame), 0);
}

TEST_F(MenuGrid, ClosingFreesTheRecordsAndTheMenuOpensAgain)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(open(), 99);
        int calls = 0;
        s32 closed = 0;
        while (closed == 0 && calls < 100) {
            new_frame();
            closed = menu_close();
            calls++;
        }
        EXPECT_EQ(calls, 17 + 16);
        EXPECT_EQ(g_menu_sprites, nullptr);
        EXPECT_EQ(heap_get_free(), free_at_start_);
        EXPECT_EQ(var16(VAR_g_menu_anim_frame), 0);
    }
}

TEST_F(MenuGrid, WithoutHeapRoomTheMenuStaysClosedAndSaysSoOnce)
{
    void* hog = heap_alloc(static_cast<u32>(heap_get_free()) - 1000);
    ASSERT_NE(hog, nullptr);
    const std::string out = stdout_of([] {
        for (int i = 0; i < 5; i++) {
            new_frame();
            EXPECT_EQ(menu_open(), 0);
            EXPECT_TRUE(ot_packets(ot_2d()).empty());
        }
    });
    const std::string line = "[vorl] no heap room for the menu's 128 records (10752 bytes)";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "said once";
    heap_free(hog);
    EXPECT_EQ(open(), 99) << "and opens once there is room";
}

// The labels' texts handed to the font, each a game text of 8 bytes with no end of its own
// (all 8 used) and data lying right above the bytes the label is copied into: each ends
// within its 8 bytes.
std::vector<std::string> g_rendered;
s32 record_text(char* text, s32, s32, s32, s32)
{
    g_rendered.emplace_back(text, strnlen(text, 64));
    return 0;
}

TEST(MenuLabels, EightByteLabelsEndWithinTheirBytes)
{
    const u32 labels[] = {VAR_g_menu_str_site,  VAR_g_menu_str_save,  VAR_g_menu_str_exit,
                          VAR_g_menu_str_load,  VAR_g_menu_str_about, VAR_g_menu_str_change};
    for (u32 a : labels)
        std::memcpy(game_ptr<char>(a), "ABCDEFGH", 8);
    g_rendered.clear();
    {
        ArenaFrame above;
        std::memset(above.take<char>(256), 'Z', 256);
        ScopedOverride font(GFN_font_render_string, record_text);
        menu_render_labels();
    }
    ASSERT_GE(g_rendered.size(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); i++)
        EXPECT_EQ(g_rendered[i], "ABCDEFGH") << i;
}

} // namespace
