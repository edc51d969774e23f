// The site screen over a grid in console memory: the cursor's moves and searches, the
// commands of the browse states, and whole visits driven by scripted pad commands, with
// the scene, the heroine's animations, the media player and the menu replaced by fakes
// that record what the screen asked of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/core/vsync.h"
#include "console/gs/gs.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/site/site_screen.h"
#include "tests/game/game_test_util.h"

namespace {

using gametest::ScopedOverride;

// ---- Fakes ----

std::vector<std::string> g_log; // requests, sounds and calls, in order
std::deque<s16> g_pad; // one command per pad read; 0 when empty
int g_frames = 0;
int g_anim_left = 0; // frames the current heroine animation still plays
s32 g_pick = 0; // what node_pick_select_anim answers
s32 g_media_result = 2;
s16 g_media_keyword = 0; // what the player chose in the media player
s32 g_prompt = 0;
std::deque<s32> g_menu; // menu_run answers
// Frames left of the request the fake scene is running. It counts down in fake_scene, and no
// further request is taken up until it is back at 0.
int g_busy_left = 0;
// Upper limit on the frames of one visit. A visit loops until something ends it, so a script that
// runs out without ending it would hang the test run; fake_frame_end throws once this many frames
// have passed.
int g_idle_frames_limit = 100000;

void log(const std::string& s) { g_log.push_back(s); }
// Compares whole entries, so "gakkuri4" does not match "gakkuri40". It tells nothing about order
// or number; tests that need those walk g_log or use count_logged.
bool logged(const std::string& s) { return std::find(g_log.begin(), g_log.end(), s) != g_log.end(); }
int count_logged(const std::string& s) { return static_cast<int>(std::count(g_log.begin(), g_log.end(), s)); }

void fake_pad()
{
    s16 c = 0;
    if (!g_pad.empty()) {
        c = g_pad.front();
        g_pad.pop_front();
    }
    // Written on each read, also with 0 when the queue is empty, so that a command from an earlier
    // frame cannot linger and be acted on twice.
    pad_command() = c;
}
// A request is taken up the frame it is seen and runs three frames.
void fake_scene()
{
    // With request 12 pending, the first call logs "request12" and sets the count to 3. The next
    // three calls bring it to 2, 1 and 0, and the last of them frees the scene. A request is
    // therefore logged once, however long it stays pending.
    if (site_busy() == 0 && site_request() != 0 && g_busy_left == 0) {
        log("request" + std::to_string(site_request()));
        site_busy() = 255;
        g_busy_left = 3;
    } else if (site_busy() != 0 && --g_busy_left == 0) {
        // Both are cleared in the same call. If the request number stayed behind, the next call
        // would find the scene free with a request pending and would log the same one again.
        site_busy() = 0;
        site_request() = 0;
    }
}
void fake_frame_end()
{
    if (++g_frames > g_idle_frames_limit) {
        // The last twelve log entries go into the message, since the state numbers alone seldom
        // show which step of the script the screen was waiting for.
        std::string last;
        for (size_t i = g_log.size() > 12 ? g_log.size() - 12 : 0; i < g_log.size(); ++i)
            last += " " + g_log[i];
        throw std::runtime_error("the site screen never returned; state " + std::to_string(site_state()) + "/" +
                                 std::to_string(site_substate()) + ", last calls:" + last);
    }
}
void quiet() {}
void quiet_i(s32) {}
void quiet_cell(s16, s16, s32, s32) {}
void quiet_select(s16, s16, s32) {}
void sfx(s16 n) { log("sfx" + std::to_string(n)); }
// The comma operator sets the counter and then returns 1, so loading succeeds at once and the
// animation that follows has three frames to play.
s32 anim_load(s32) { return g_anim_left = 3, 1; }
s32 anim_load_save() { return g_anim_left = 3, 1; }
s32 anim_ready() { return 1; }
// After a load this answers 1 three times and then 0, which is how the screen learns that the
// animation is over. The counter stays at 0 from then on, so further calls are harmless.
s32 anim_play() { return g_anim_left > 0 ? (--g_anim_left, 1) : 0; }
s32 always(void) { return 1; }
s32 pick() { return g_pick; }
// The flag works in both directions. On entry it holds whether the node is an ending, which is
// logged, and on return it holds the keyword choice. The selection is logged at the moment of the
// call, because later steps of the visit may change it.
s32 media(s32 number, s16* flag, s16*)
{
    log("sel" + std::to_string(sel_level()) + "," + std::to_string(sel_col()));
    log("media" + std::to_string(number) + " ending" + std::to_string(*flag));
    *flag = g_media_keyword;
    return g_media_result;
}
s32 prompt() { return g_prompt; }
// Logs the counter while the visit is still running, since the end of the visit clears it and a
// test could no longer read it afterwards.
s32 menu_answer()
{
    log("gakkuri" + std::to_string(game_var<s16>(VAR_g_stat_gakkuri)));
    // An empty queue answers 0, which leaves the menu open. A test must therefore queue an answer
    // that closes the menu or ends the visit, or the frame limit will stop it.
    if (g_menu.empty())
        return 0;
    const s32 r = g_menu.front();
    g_menu.pop_front();
    return r;
}
void unlock(s32 n, s32 flag) { log("unlock" + std::to_string(n) + "/" + std::to_string(flag)); }
void reload(u32 level, u32 cell) { log("reload" + std::to_string(level) + "," + std::to_string(cell)); }
// The frame number at each start of random media, so that a test can measure the distance between
// two screen savers.
std::vector<int> g_saver_frames;
void random_media()
{
    log("random media");
    g_saver_frames.push_back(g_frames);
}
void reset_to(u32 level, u32 cell) { log("reset" + std::to_string(level) + "," + std::to_string(cell)); }
void grid_build() { log("grid"); }
// Answers level 4, cell 9. Cell 9 is 1 * 8 + 1, the middle row and column 1, so in cursor terms
// the place is row 4 * 3 + 1 = 13, column 1.
s32 keyword_found(s16, s16, s16* cell, s16* level)
{
    *cell = 9;
    *level = 4;
    return 1;
}
s32 keyword_missing(s16, s16, s16* cell, s16* level)
{
    *cell = *level = -1;
    return 0;
}

// Index of the one node record the tests fill in. With 40 bytes to a record it starts at byte 4000
// of the node table.
constexpr s16 kNode = 100;
constexpr int kNodeSize = 40;

// Game variables live in the arena and the fakes keep globals, so both outlast a test; SetUp puts
// back what the tests depend on. Some tests also call SetUp by hand to run a second visit from a
// clean start, which leaves the overrides in place but discards the queued commands, the log and
// the grid.
class SiteScreen : public testing::Test {
protected:
    void SetUp() override
    {
        ZazE_Sys_SetFastForward(1);
        GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
        std::memset(arena_at(0x800A6800), 0, 0x400);
        for (uint32_t v : {VAR_g_text_window_busy, VAR_g_text_window_show_options, VAR_g_sskn_level,
                           VAR_g_media_played_count, VAR_g_dozavir_parts, VAR_g_gate_level})
            game_var<s16>(v) = 0;
        game_var<s16>(VAR_g_current_site) = 0; // 22 levels
        // Filling with 0xFF makes the node number of each cell read as -1, which stands for an
        // empty cell. A test then puts in just the nodes it needs.
        std::memset(arena_at(VAR_g_site_grid), 0xFF, 6624);
        // Neighbour chains and steps of a plain ring of columns, as seen from the front.
        static const s16 kOrder[8] = {0, 1, 2, 3, 3, 2, 1, 0};
        // Column 3, for example, gets 2 in one pair of tables and 4 in the other. The -1 at
        // columns 0 and 7 ends a chain: the ring is not closed here, so a search stops at the edge
        // of the visible side instead of running round.
        for (int rel = 0; rel < 8; ++rel) {
            game_ptr<s16>(VAR_g_site_col_order)[rel] = kOrder[rel];
            game_ptr<s16>(VAR_g_site_col_step_right)[rel] = static_cast<s16>(rel - 1);
            game_ptr<s16>(VAR_g_site_col_step_left)[rel] = static_cast<s16>(rel == 7 ? -1 : rel + 1);
            game_ptr<s16>(VAR_g_site_col_left_neighbour)[rel] = static_cast<s16>(rel - 1);
            game_ptr<s16>(VAR_g_site_col_right_neighbour)[rel] = static_cast<s16>(rel == 7 ? -1 : rel + 1);
        }
        std::memset(game_ptr<u8>(VAR_g_node_table) + kNode * kNodeSize, 0, kNodeSize);
        // Five bytes, so that the terminating zero is copied along with the four characters.
        std::memcpy(game_ptr<u8>(VAR_g_node_table) + kNode * kNodeSize, "V001", 5);
        s16 media_number = 42;
        std::memcpy(game_ptr<u8>(VAR_g_node_table) + kNode * kNodeSize + 28, &media_number, 2);
        g_log.clear();
        g_pad.clear();
        g_menu.clear();
        g_frames = g_anim_left = g_busy_left = 0;
        g_pick = 0;
        g_media_result = 2;
        g_media_keyword = 0;
        g_prompt = 0;
        g_idle_frames_limit = 100000;
        g_saver_frames.clear();
    }

    // Rows count through the whole site, three to a level and eight columns to a row. Row 10,
    // column 6 is level 10 / 3 = 3 and cell (10 % 3) * 8 + 6 = 14, the "3,14" that turns up in the
    // log entries.
    static void put_node(int row, int col, s16 node = kNode, u16 icon = 1)
    {
        u8* c = site_cell(row / 3, (row % 3) * 8 + col);
        std::memcpy(c, &node, 2);
        std::memcpy(c + 2, &icon, 2);
        const s16 xy[2] = {static_cast<s16>(10 * col), static_cast<s16>(row)};
        std::memcpy(c + 8, xy, 4);
    }
    // A command after `idle` frames without one.
    static void press_after(int idle, s16 command)
    {
        for (int i = 0; i < idle; ++i)
            g_pad.push_back(0);
        g_pad.push_back(command);
    }
    static u16 icon_at(int row, int col) { return site_cell_icon(site_cell(row / 3, (row % 3) * 8 + col)); }
    // Sets the cursor alone. The level, the target and the rotation keep their values, so a test
    // that depends on one of them sets it itself.
    static void cursor_at(int row, int col)
    {
        cursor_row() = static_cast<s16>(row);
        cursor_col() = static_cast<s16>(col);
    }

    // The overrides last as long as the fixture object, which is one test. A test body may declare
    // another for the same function; it covers the one here until the end of its scope.
    ScopedOverride pad_ {GFN_pad_read_command, fake_pad};
    ScopedOverride scene_ {GFN_site_scene_update, fake_scene};
    ScopedOverride begin_ {GFN_gfx_frame_begin, quiet};
    ScopedOverride end_ {GFN_gfx_frame_end, fake_frame_end};
    ScopedOverride bg_ {GFN_site_draw_background, quiet};
    ScopedOverride effects_ {GFN_site_effects_update, quiet};
    ScopedOverride tw_run_ {GFN_text_window_run, quiet_i};
    ScopedOverride tw_show_ {GFN_text_window_show_cell, quiet_cell};
    ScopedOverride tw_select_ {GFN_text_window_draw_select, quiet_select};
    // The plus sign turns the lambda into a plain function pointer, which works because it
    // captures nothing. Fakes written this way can therefore reach globals but no locals of the
    // test.
    ScopedOverride tw_info_ {GFN_site_set_node_info, +[](s32, s32) {}};
    ScopedOverride sfx_ {GFN_snd_play_sfx, sfx};
    ScopedOverride bgm_play_ {GFN_bgm_play, quiet};
    ScopedOverride bgm_out_ {GFN_bgm_fade_out, quiet};
    ScopedOverride bgm_in_ {GFN_bgm_fade_in, quiet};
    ScopedOverride bgm_stop_ {GFN_bgm_stop_main, quiet};
    ScopedOverride idle_ {GFN_vorl_anim_idle_update, quiet_i};
    ScopedOverride is_idle_ {GFN_vorl_anim_is_idle, always};
    ScopedOverride free_idle_ {GFN_vorl_anim_free_idle, quiet};
    // The players for entering, moving, changing level, selecting and saving all count down the
    // same g_anim_left. This holds up as long as one animation plays at a time, since each load
    // sets the counter to 3 again.
    ScopedOverride enter_ {GFN_vorl_anim_play_site_enter, anim_play};
    ScopedOverride load_move_ {GFN_vorl_anim_load_move, anim_load};
    ScopedOverride ready_move_ {GFN_vorl_anim_ready_move, anim_ready};
    ScopedOverride play_move_ {GFN_vorl_anim_play_move, anim_play};
    ScopedOverride load_level_ {GFN_vorl_anim_load_level_move, anim_load};
    ScopedOverride ready_level_ {GFN_vorl_anim_ready_level_move, anim_ready};
    ScopedOverride play_level_ {GFN_vorl_anim_play_level_move, anim_play};
    ScopedOverride load_select_ {GFN_vorl_anim_load_select, anim_load};
    ScopedOverride ready_select_ {GFN_vorl_anim_ready_select, anim_ready};
    ScopedOverride play_select_ {GFN_vorl_anim_play_select, anim_play};
    ScopedOverride load_save_ {GFN_vorl_anim_load_save, anim_load_save};
    ScopedOverride ready_save_ {GFN_vorl_anim_ready_save, anim_ready};
    ScopedOverride play_save_ {GFN_vorl_anim_play_save, anim_play};
    ScopedOverride pick_ {GFN_node_pick_select_anim, pick};
    // With each node counted as media, what circle does in these tests is decided by g_pick and
    // the select animation set alone.
    ScopedOverride is_media_ {GFN_node_cursor_is_media, always};
    ScopedOverride unlock_ {GFN_node_unlock_children, unlock};
    ScopedOverride reload_ {GFN_site_node_model_reload, reload};
    ScopedOverride media_ {GFN_media_play, media};
    ScopedOverride spinner_ {GFN_spinner_init, +[](const void*, s16) {}};
    ScopedOverride spinner_free_ {GFN_spinner_free, quiet};
    ScopedOverride font_ {GFN_font_render_string, +[](char*, s32, s32, s32, s32) -> s32 { return 0; }};
    ScopedOverride prompt_ {GFN_site_change_prompt_run, prompt};
    ScopedOverride random_media_ {GFN_idle_play_random_media, random_media};
    ScopedOverride menu_open_ {GFN_menu_open, always};
    ScopedOverride menu_run_ {GFN_menu_run, menu_answer};
    ScopedOverride menu_close_ {GFN_menu_close, always};
    ScopedOverride reset_ {GFN_site_scene_reset_to_node, reset_to};
    ScopedOverride grid_ {GFN_node_grid_build, grid_build};
    ScopedOverride notice_ {GFN_site_draw_notice, quiet};
};

// ---- The cursor ----

struct MoveCase {
    const char* what;
    int row, col; // cursor
    // Positive dx moves left on the screen, to a lower column, and positive dy moves up, to a
    // higher row.
    s32 dx, dy;
    s32 handed_on; // 0: moved; else the command written
    int to_row, to_col; // the cursor (moved) or the target (handed on as 15/16)
};

TEST_F(SiteScreen, CursorMovesTurnsAndChangesLevelAtTheEdges)
{
    // Level 1 (rows 3-5): nodes in every cell of columns 2 to 5, and at row 5 column 1.
    for (int row = 3; row < 6; ++row)
        for (int col = 2; col <= 5; ++col)
            put_node(row, col);
    put_node(5, 1);
    put_node(9, 3); // level 3, bottom row
    const MoveCase cases[] = {
        {"left on screen", 4, 3, 1, 0, 0, 4, 2},
        {"right on screen", 4, 3, -1, 0, 0, 4, 4},
        {"left from relative column 0 turns", 4, 0, 1, 0, 12, 4, 0},
        {"right from relative column 7 turns", 4, 7, -1, 0, 13, 4, 7},
        {"up within the level", 4, 3, 0, 1, 0, 5, 3},
        {"up out of the level's top row", 5, 3, 0, 1, 15, 6, 3},
        {"down out of the level's bottom row", 3, 3, 0, -1, 16, 2, 3},
        {"down from row 0: handed on, for the level-down to refuse", 0, 3, 0, -1, 16, -3, 3},
        {"onto an empty cell: the nearest in the column", 5, 2, 1, 0, 0, 5, 1},
        {"up into an empty row: nearest by the chains", 3, 6, 0, 1, 0, 4, 5},
    };
    for (const MoveCase& c : cases) {
        cursor_at(c.row, c.col);
        pad_command() = 0;
        // A value no case expects, so a target left over from the case before cannot pass for a
        // fresh one.
        target_row() = target_col() = -9;
        const s32 r = site_move_cursor(c.dx, c.dy);
        // The command variable is looked at only when the call returns nonzero; a return of 0
        // means that the cursor itself was moved.
        EXPECT_EQ(r != 0 ? pad_command() : 0, c.handed_on) << c.what;
        if (c.handed_on == 0) {
            EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(c.to_row, c.to_col))
                << c.what;
        } else if (c.handed_on >= 15) {
            // The target is the bare neighbouring cell, before any search for a node. Going up
            // from row 5 hands on row 6, the bottom row of level 2, although no node was put
            // there.
            EXPECT_EQ(std::make_pair(int(target_row()), int(target_col())), std::make_pair(c.to_row, c.to_col))
                << c.what;
        }
    }
    // Relative column 6 is not the edge yet: right moves onto column 7.
    put_node(4, 7);
    cursor_at(4, 6);
    EXPECT_EQ(site_move_cursor(-1, 0), 0);
    EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(4, 7));
}

TEST_F(SiteScreen, NearestNodeSearchKeepsToItsMode)
{
    put_node(4, 3); // middle row of level 1
    put_node(3, 5);
    // The search starts from the target and writes its result back to it. When nothing is found
    // the target must stay as it was, so those cases expect their own starting cell.
    struct Case {
        int row, col;
        s32 vertical, mode;
        s32 found;
        int to_row, to_col;
    } const cases[] = {
        {5, 3, 1, 0, 1, 4, 3}, // one below in the column
        {5, 3, 1, 3, 0, 5, 3}, // mode 3: no rows below
        {3, 3, 1, 0, 1, 4, 3}, // bottom row: one above
        {3, 3, 1, 2, 0, 3, 3}, // mode 2: no rows above
        {3, 4, 0, 0, 1, 4, 3}, // chains: the left column first, its row above too
        {3, 4, 1, 0, 0, 3, 4}, // vertical only: nothing, target unchanged
        {3, 6, 0, 4, 0, 3, 6}, // mode 4: the right chain only (nothing there)
        {3, 6, 0, 5, 1, 3, 5}, // mode 5: the left chain only
    };
    // The fifth case shows the order of the search. From row 3, column 4 there is a node in the
    // same row one column to the right, at 3,5, yet the expected result is 4,3: the left column is
    // searched through, including its other rows, before the right one is tried.
    for (const Case& c : cases) {
        target_row() = static_cast<s16>(c.row);
        target_col() = static_cast<s16>(c.col);
        EXPECT_EQ(site_find_nearest_node(c.vertical, c.mode), c.found) << c.row << "," << c.col << " mode " << c.mode;
        EXPECT_EQ(std::make_pair(int(target_row()), int(target_col())), std::make_pair(c.to_row, c.to_col));
    }
}

// The state numbers are the game's: scripts and memory patches watch g_site_state and
// g_site_return_state by number. Each name against its number, and the names cover every
// state from 0 to 29 once.
TEST(SiteStates, EachNameIsTheGamesNumber)
{
    struct Named {
        SiteState name;
        int number;
    } const states[] = {
        {kSiteStateBrowse, 0},
        {kSiteStateBrowseUp, 1},
        {kSiteStateBrowseDown, 2},
        {kSiteStateSelect, 3},
        {kSiteStateMenu, 4},
        {kSiteStateJumpMenu, 5},
        {kSiteStateTiltToUp, 6},
        {kSiteStateTiltBackFromUp, 7},
        {kSiteStateTiltToDown, 8},
        {kSiteStateTiltBackFromDown, 9},
        {kSiteStateTurnLeft, 10},
        {kSiteStateTurnLeftSpare1, 11},
        {kSiteStateTurnLeftSpare2, 12},
        {kSiteStateTurnRight, 13},
        {kSiteStateTurnRightSpare1, 14},
        {kSiteStateTurnRightSpare2, 15},
        {kSiteStateLevelUp, 16},
        {kSiteStateLevelDown, 17},
        {kSiteStateLevelUpFromUp, 18},
        {kSiteStateLevelDownFromUp, 19},
        {kSiteStateLevelUpFromDown, 20},
        {kSiteStateLevelDownFromDown, 21},
        {kSiteStateSelectFromUp, 22},
        {kSiteStateSelectFromDown, 23},
        {kSiteStateMenuFromUp, 24},
        {kSiteStateMenuFromDown, 25},
        {kSiteStateEnter, 26},
        {kSiteStateScreenSaver, 27},
        {kSiteStateLink, 28},
        {kSiteStateNotice, 29},
    };
    // One counter for each state number. A number used twice gives a 2 and a missing one a 0, and
    // either breaks the comparison with thirty ones below.
    std::vector<int> seen(30, 0);
    for (const Named& s : states) {
        EXPECT_EQ(int(s.name), s.number);
        // These two stop the test at once, because the value is used as an index right after and
        // one out of range would write outside the vector.
        ASSERT_GE(int(s.name), 0);
        ASSERT_LT(int(s.name), 30);
        ++seen[size_t(s.name)];
    }
    EXPECT_EQ(seen, std::vector<int>(30, 1));
    static_assert(sizeof(SiteState) == 2, "the game keeps its states in 16 bits");
}

TEST_F(SiteScreen, BrowseCommandsChooseTheirStates)
{
    // Circle needs a node under the cursor to lead to a select state.
    put_node(10, 6);
    constexpr SiteState level = kSiteStateBrowse, up = kSiteStateBrowseUp, down = kSiteStateBrowseDown;
    struct Case {
        SiteState view;
        PadCommand command;
        SiteState state; // after the command
    } const cases[] = {
        {level, kCmdR2, kSiteStateTiltToUp},
        {up, kCmdR2, kSiteStateTiltBackFromUp},
        {down, kCmdR2, kSiteStateTiltBackFromDown},
        {level, kCmdRightStickUp, kSiteStateTiltToUp},
        {down, kCmdRightStickUp, kSiteStateTiltBackFromDown},
        {level, kCmdRightStickDown, kSiteStateTiltToDown},
        {up, kCmdRightStickDown, kSiteStateTiltBackFromUp},
        {level, kCmdL1, kSiteStateTurnLeft},
        {up, kCmdR1, kSiteStateTurnRight},
        {level, kCmdL2, kSiteStateJumpMenu},
        {level, kCmdCircle, kSiteStateSelect},
        {up, kCmdCircle, kSiteStateSelectFromUp},
        {down, kCmdCircle, kSiteStateSelectFromDown},
        {level, kCmdTriangle, kSiteStateMenu},
        {up, kCmdTriangle, kSiteStateMenuFromUp},
        {down, kCmdTriangle, kSiteStateMenuFromDown},
        {level, kCmdCross, level},
        {level, kCmdStart, level},
    };
    for (const Case& c : cases) {
        cursor_at(10, 6);
        site_state() = c.view;
        // No browse state has the number -1, so the check below proves that the command itself
        // stored the view to come back to.
        site_return_state() = -1;
        pad_command() = c.command;
        site_handle_command();
        EXPECT_EQ(site_state(), c.state) << "view " << c.view << " command " << c.command;
        // Cross and start change nothing, so there is no return view to check for them.
        if (c.state != c.view) {
            EXPECT_EQ(site_return_state(), c.view) << "command " << c.command;
        }
    }
    // R2 alternates up and down from the level view.
    game_var<s16>(VAR_g_site_view_toggle) = 0;
    // The state is put back to browsing by hand before each press, as the first R2 has already
    // moved it on to a tilt. The toggle was set to 0 just before because the cases above also
    // press R2 from the level view.
    site_state() = kSiteStateBrowse;
    pad_command() = kCmdR2;
    site_handle_command();
    site_state() = kSiteStateBrowse;
    pad_command() = kCmdR2;
    site_handle_command();
    EXPECT_EQ(site_state(), kSiteStateTiltToDown);
}

TEST_F(SiteScreen, LevelCommandsStopAtTheSitesEndsAndCircleOnEmptyOnlyCounts)
{
    site_state() = kSiteStateBrowse;
    // Levels count from 0, so the last of 22 is 21. Target row 66 is 22 * 3, the first row past
    // the grid, and the command has to be dropped.
    site_level() = 21; // the last level of site A
    target_row() = 66;
    pad_command() = kCmdLevelUp;
    site_handle_command();
    EXPECT_EQ(site_state(), kSiteStateBrowse);
    site_level() = 0;
    pad_command() = kCmdLevelDown;
    site_handle_command();
    EXPECT_EQ(site_state(), kSiteStateBrowse);
    // The opposite check: from level 3 to row 12, the bottom row of level 4, the same command does
    // go through. Without it a handler that refused each level change would pass.
    site_level() = 3;
    target_row() = 12;
    pad_command() = kCmdLevelUp;
    site_handle_command();
    EXPECT_EQ(site_state(), kSiteStateLevelUp);

    site_state() = kSiteStateBrowse;
    // With -1 no select animation fits, so circle leaves the state alone and just raises the
    // counter. Starting at 99, three presses would give 102 if it did not stop at 100.
    g_pick = -1;
    game_var<s16>(VAR_g_stat_harumage) = 99;
    for (int i = 0; i < 3; ++i) {
        pad_command() = kCmdCircle;
        site_handle_command();
    }
    EXPECT_EQ(site_state(), kSiteStateBrowse);
    EXPECT_EQ(game_var<s16>(VAR_g_stat_harumage), 100);
    EXPECT_FALSE(logged("sfx0"));

    pad_command() = kCmdSquare;
    site_handle_command();
    EXPECT_EQ(game_var<s16>(VAR_g_text_window_show_options), -1);
}

// ---- Whole visits ----

// Frames of the site-enter animation (3 playing, then 0) until browsing.
constexpr int kEnterFrames = 4;

TEST_F(SiteScreen, TurningTheCylinderEndsWithTheCursorOnItsTarget)
{
    put_node(10, 6);
    put_node(10, 7);
    cursor_at(10, 6);
    site_rotation() = 0;
    press_after(kEnterFrames, 12); // L1
    g_menu = {1};
    g_pad.push_back(0);
    // Afterwards the menu: triangle, and a save loaded in it ends the visit.
    press_after(10, 19);
    // The answer 0 keeps the menu open for one more call, and -1 reports a loaded save, for which
    // the visit returns 1.
    g_menu = {0, -1};
    EXPECT_EQ(site_run(), 1);
    EXPECT_TRUE(logged("request12"));
    EXPECT_TRUE(logged("sfx6"));
    EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(10, 7));
    // The menu: ring burst, camera to the menu view; a loaded save rebuilds the grid and
    // resets the scene at the cursor, moods cleared.
    EXPECT_TRUE(logged("sfx7"));
    EXPECT_TRUE(logged("request27"));
    EXPECT_TRUE(logged("request24"));
    EXPECT_TRUE(logged("grid"));
    // The cursor has turned to column 7 by now, so row 10 gives level 3 and cell 1 * 8 + 7 = 15,
    // not the 14 it started from.
    EXPECT_TRUE(logged("reset3,15"));
}

TEST_F(SiteScreen, ATiltUpEndsInTheUpViewAndItsMenuLevelsTheViewDownFirst)
{
    put_node(10, 6);
    cursor_at(10, 6);
    game_var<s16>(VAR_g_site_view_toggle) = 0;
    press_after(kEnterFrames, 9); // R2: tilt up (request 10), ending in view 1
    press_after(10, 19); // the menu from view 1: level the view first (request 11)
    g_menu = {-1};
    EXPECT_EQ(site_run(), 1);
    // Other requests come in between, so the two tilts are picked out of the log and compared as a
    // list. This checks their order and also that neither was made twice.
    std::vector<std::string> tilts;
    for (const std::string& e : g_log)
        if (e == "request10" || e == "request11")
            tilts.push_back(e);
    EXPECT_EQ(tilts, (std::vector<std::string> {"request10", "request11"}));
}

TEST_F(SiteScreen, AnAcceptedMediaNodePlaysAndIsMarkedSeen)
{
    put_node(10, 6, kNode, 3);
    cursor_at(10, 6);
    // Whatever was selected before, the select itself names the node.
    ScopedOverride load {GFN_vorl_anim_load_select, +[](s32) -> s32 {
                             sel_level() = sel_col() = -1;
                             return g_anim_left = 3, 1;
                         }};
    press_after(kEnterFrames, 17);
    press_after(20, 19);
    // The answer -2 asks for the other site, for which the visit returns 2 instead of 1.
    g_menu = {-2};
    EXPECT_EQ(site_run(), 2);
    EXPECT_TRUE(logged("sfx0"));
    EXPECT_TRUE(logged("request26"));
    EXPECT_TRUE(logged("gakkuri3")) << "one for each frame still choosing, none once accepted";
    EXPECT_TRUE(logged("sel3,14")) << "the selected node's level and cell";
    EXPECT_TRUE(logged("media42 ending0"));
    EXPECT_TRUE(logged("unlock100/0"));
    // The node was put in with icon 3; playing it turns that into 11, and the model is reloaded so
    // that the scene shows the new icon.
    EXPECT_EQ(icon_at(10, 6), 11) << "seen icon";
    EXPECT_TRUE(logged("reload3,14"));
    EXPECT_EQ(game_var<s16>(VAR_g_stat_tokimeki), 0) << "cleared when the visit ends";
    // A site switch swapped the cursors and the site.
    EXPECT_EQ(game_var<s16>(VAR_g_current_site), 1);
}

TEST_F(SiteScreen, ARefusedNodeStaysClosedAndCountsDisappointment)
{
    put_node(10, 6);
    cursor_at(10, 6);
    g_pick = 3;
    // The node is refused when the animation set in use is 3. The real loader would record the
    // set, and since it is replaced here the fake has to do so, or the screen would go by an old
    // value.
    ScopedOverride set {GFN_vorl_anim_load_select, +[](s32) -> s32 {
                            game_var<s32>(VAR_g_node_select_anim_set) = 3;
                            g_anim_left = 3;
                            return 1;
                        }};
    press_after(kEnterFrames, 17);
    press_after(20, 19);
    g_menu = {-1};
    ScopedOverride unlock_spy {GFN_node_unlock_children, +[](s32, s32) { log("unlocked"); }};
    EXPECT_EQ(site_run(), 1);
    // One for each of the three frames still choosing, one for the refusal.
    EXPECT_TRUE(logged("gakkuri4"));
    EXPECT_EQ(game_var<s16>(VAR_g_stat_gakkuri), 0) << "cleared when the visit ends";
    EXPECT_FALSE(logged("media42 ending0"));
    EXPECT_FALSE(logged("unlocked"));
    // Still the default icon that put_node gave it, so a refused node is not marked as seen.
    EXPECT_EQ(icon_at(10, 6), 1);
}

TEST_F(SiteScreen, TheEndingAsksToChangeSiteAndReturnsItsAnswer)
{
    for (s32 answer : {0, 1}) {
        // Each answer needs a fresh start, as the first round leaves its log, counters and site
        // behind. The ending bit has to be set after this call because SetUp clears the whole node
        // record.
        SetUp();
        put_node(10, 6);
        game_ptr<u8>(VAR_g_node_table)[kNode * kNodeSize + 35] = 0x08; // ending
        cursor_at(4, 2);
        put_node(4, 2);
        g_media_result = 1;
        // No menu is scripted in this test: the media result of 1 leads to the prompt, and its
        // answer ends the visit by itself, with 3 for a change of site and 0 for staying.
        g_prompt = answer;
        press_after(kEnterFrames, 17);
        EXPECT_EQ(site_run(), answer ? 3 : 0);
        EXPECT_TRUE(logged("media42 ending1"));
        EXPECT_TRUE(logged("unlock100/1"));
        EXPECT_EQ(game_var<s16>(VAR_g_media_played_count), 1);
        EXPECT_EQ(game_var<s16>(VAR_g_current_site), answer);
        if (answer) {
            // Circle was pressed at row 4, column 2, so finding 10,6 here shows that the change of
            // site gave the cursor another place.
            EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(10, 6));
        }
    }
}

TEST_F(SiteScreen, AKeywordLinkTravelsOrShowsTheNoticeUntilCircle)
{
    put_node(10, 6);
    put_node(13, 1); // level 4, cell 9
    cursor_at(10, 6);
    g_media_keyword = 2;
    ScopedOverride found {GFN_node_find_by_keyword, keyword_found};
    press_after(kEnterFrames, 17);
    press_after(20, 19);
    g_menu = {-1};
    EXPECT_EQ(site_run(), 1);
    EXPECT_TRUE(logged("request22"));
    EXPECT_TRUE(logged("request29"));
    EXPECT_EQ(game_var<s16>(VAR_g_site_link_level), 4);
    EXPECT_EQ(game_var<s16>(VAR_g_site_link_col), 9);

    // Clears the log too, so the check that request 22 is absent is not misled by the first half,
    // where the link did travel.
    SetUp();
    put_node(10, 6);
    cursor_at(10, 6);
    g_media_keyword = 1;
    ScopedOverride missing {GFN_node_find_by_keyword, keyword_missing};
    press_after(kEnterFrames, 17);
    // If circle did not close the notice, the triangle after it would not reach the menu and the
    // visit would run into the frame limit.
    press_after(30, 17); // circle closes it
    press_after(3, 19);
    g_menu = {-1};
    EXPECT_EQ(site_run(), 1);
    EXPECT_TRUE(logged("sfx28"));
    EXPECT_FALSE(logged("request22"));
}

TEST_F(SiteScreen, TheScreenSaverStartsAfter500IdleFramesAtMostNineTimesCounted)
{
    put_node(10, 6);
    cursor_at(10, 6);
    game_var<s16>(VAR_g_screensaver_count) = 8;
    // Enter, then idle long enough for two screen savers, then the menu ends the visit.
    press_after(kEnterFrames + 1200, 19);
    ScopedOverride menu {GFN_menu_run, +[]() -> s32 {
                             // The count starts at 8 and two savers run, so 9 instead of 10 shows
                             // the upper limit. It is logged from the menu, while the visit is
                             // still going on.
                             log("savers" + std::to_string(game_var<s16>(VAR_g_screensaver_count)));
                             return -1;
                         }};
    EXPECT_EQ(site_run(), 1);
    ASSERT_EQ(g_saver_frames.size(), 2u);
    // 500 idle frames, then the saver's request runs its frames before the media.
    EXPECT_EQ(g_saver_frames[1] - g_saver_frames[0], 504);
    EXPECT_TRUE(logged("savers9"));
    EXPECT_EQ(count_logged("request28"), 2);
    EXPECT_EQ(count_logged("sfx30"), 2);
}

// The menu sorts its pictures into the frame's ordering tables, which the frame's beginning
// empties: every menu call of a frame comes after that frame began, or nothing of the menu
// is ever seen.
TEST_F(SiteScreen, TheMenuDrawsIntoAFrameAlreadyBegun)
{
    put_node(10, 6);
    cursor_at(10, 6);
    press_after(kEnterFrames, 19);
    press_after(5, 19); // a second visit once the first one has closed
    // The first menu gets 0, 0 and 1, staying open for two calls and closing on the third; the
    // second gets -1, which closes it and ends the visit. That makes the four runs, two openings
    // and two closings counted below.
    g_menu = {0, 0, 1, -1};
    ScopedOverride begin {GFN_gfx_frame_begin, +[] { log("begin"); }};
    // This covers the fixture's own override, so it has to call fake_frame_end itself to keep the
    // frame limit working.
    ScopedOverride end {GFN_gfx_frame_end, +[] {
                            log("end");
                            fake_frame_end();
                        }};
    ScopedOverride open {GFN_menu_open, +[]() -> s32 { return log("menu open"), 1; }};
    ScopedOverride run {GFN_menu_run, +[]() -> s32 { return log("menu run"), menu_answer(); }};
    ScopedOverride close {GFN_menu_close, +[]() -> s32 { return log("menu close"), 1; }};
    EXPECT_EQ(site_run(), 1);
    EXPECT_EQ(count_logged("menu open"), 2);
    EXPECT_EQ(count_logged("menu run"), 4);
    EXPECT_EQ(count_logged("menu close"), 2);
    bool begun = false;
    for (size_t i = 0; i < g_log.size(); ++i) {
        if (g_log[i] == "begin" || g_log[i] == "end") {
            // True from a "begin" until the next "end". It starts out false, so a menu call before
            // the first frame would be caught as well.
            begun = g_log[i] == "begin";
        } else if (g_log[i].rfind("menu ", 0) == 0) {
            EXPECT_TRUE(begun) << g_log[i] << " at " << i << " sorts before the frame begins";
        }
    }
}

// ---- The jump menu ----

TEST_F(SiteScreen, JumpMenuSlidesHomeInNineCallsAndShowsTheLevelNumber)
{
    s16* pos = game_ptr<s16>(VAR_g_jump_menu_sprite_pos);
    // Fourteen values are an x and a y for seven sprites, each different so that a mixed-up index
    // shows. Sprite 0 has y in entry 1 (101), sprite 5 has x in entry 10 (110) and sprite 6 has y
    // in entry 13 (113).
    for (int i = 0; i < 14; ++i)
        pos[i] = static_cast<s16>(100 + i);
    site_level() = 0;
    jump_menu_init();
    GsSPRITE* sp = game_ptr<GsSPRITE>(VAR_g_jump_menu_sprites);
    for (int call = 0; call < 9; ++call)
        jump_menu_slide_in();
    EXPECT_EQ(sp[0].y, 101);
    EXPECT_EQ(sp[5].x, 110);
    EXPECT_EQ(sp[6].y, 113);
    jump_menu_slide_in(); // nothing more
    EXPECT_EQ(sp[0].y, 101);
    jump_menu_slide_out();
    // The sum comes to 101 again: 22 * 8 uses up the whole 176, so the first call of the slide out
    // still draws the sprites at home.
    EXPECT_EQ(sp[0].y, 101 + 176 - 22 * 8);

    // The number shown is the level plus one. Digits lie eight to a row, 24 wide and 32 apart in
    // height, starting at 48,24. For level 7 the units digit is 8, the first of the second row, at
    // 48,56; for level 6 it is 7, at 48 + 24 * 7 = 216, still in the first row.
    struct Case {
        s32 level;
        int tens_u, tens_v, units_u, units_v;
    } const cases[] = {
        {0, 48, 24, 72, 24}, // "01"
        {6, 48, 24, 48 + 24 * 7, 24}, // "07"
        {7, 48, 24, 48, 56}, // "08"
        {8, 48, 24, 72, 56}, // "09"
        {21, 96, 24, 96, 24}, // "22"
    };
    for (const Case& c : cases) {
        jump_menu_set_level(c.level);
        EXPECT_EQ(sp[0].u, c.tens_u) << c.level;
        EXPECT_EQ(sp[0].v, c.tens_v) << c.level;
        EXPECT_EQ(sp[1].u, c.units_u) << c.level;
        EXPECT_EQ(sp[1].v, c.units_v) << c.level;
    }
}

TEST_F(SiteScreen, JumpMenuOffersFiveLevelsAboveAndScrollsThere)
{
    put_node(10, 6);
    // Row 25 is 8 * 3 + 1, the same middle row and column as the cursor's start at row 10, so the
    // jump can land there without searching for another node.
    put_node(25, 6); // level 8, middle row: five levels up
    cursor_at(10, 6);
    site_level() = 3;
    press_after(kEnterFrames, 14); // L2
    for (int i = 0; i < 3; ++i)
        g_pad.push_back(0);
    for (int i = 0; i < 7; ++i)
        g_pad.push_back(1); // up seven times: five are taken
    g_pad.push_back(17);
    press_after(30, 19);
    g_menu = {-1};
    EXPECT_EQ(site_run(), 1);
    // From level 3 the seven presses would lead to level 10; the limit of five above the start
    // stops the choice at 8.
    EXPECT_EQ(game_var<s16>(VAR_g_jump_level), 8);
    EXPECT_TRUE(logged("request23"));
    EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(25, 6));
}

TEST_F(SiteScreen, NewGameStartValues)
{
    // Values that differ from the expected start values, so that the checks fail if the function
    // leaves one of them untouched.
    game_var<s16>(VAR_g_stat_tokimeki) = 5;
    game_var<s32>(VAR_g_save_count) = 7;
    game_var<s16>(VAR_g_current_site) = 1;
    site_init_new_game();
    EXPECT_EQ(std::make_pair(int(cursor_row()), int(cursor_col())), std::make_pair(10, 6));
    EXPECT_EQ(game_var<s16>(VAR_g_other_site_cursor_col), 5);
    EXPECT_EQ(game_var<s16>(VAR_g_current_site), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_stat_tokimeki), 0);
    EXPECT_EQ(game_var<s32>(VAR_g_save_count), 0);
    // The selection starts on the cursor's own place: row 10, column 6 is level 3, cell 14, and
    // the scene is reset to that same node.
    EXPECT_EQ(sel_level(), 3);
    EXPECT_EQ(sel_col(), 14);
    EXPECT_TRUE(logged("reset3,14"));
    EXPECT_EQ(cursor_on_node(), 1);
}

} // namespace
