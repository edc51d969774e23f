// The in-site menu: moving between the rows, "Are you sure?", the permission-denied texts,
// and saving and loading on a memory-card file with every message the player sees. The
// grid's drawing is replaced by a log; the card is a real card file, and the card a save
// leaves is read back by an independent reader (tests/console/mcard/card_reader.py).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/mcard/mcard.h"
#include "game/system/game_memory.h"
#include "game/gfx/menu_grid.h"
#include "game/system/save_image.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/site/site_states.h"
#include "tests/game/game_test_util.h"
#include "tests/support/fixtures_dir.h"

using namespace gametest;

namespace {

using Bytes = std::vector<u8>;

// Plain ASCII digits stand in the game's digit table, which makes save titles easy to compose. The
// table holds non-const pointers, hence the cast in SetUp; nothing may write through them.
const char* const kDigits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Copies the terminator as well and checks no length, so the text has to fit the variable at that
// address.
void put_text(uint32_t address, const char* text) { strcpy(game_ptr<char>(address), text); }

// What the menu did on one call.
struct Frame {
    // What menu_run returned: 0 while the menu goes on, 1 for exit, -1 on the one call that
    // finishes a load and -2 for a change of site.
    s32 result = 0;
    std::vector<s32> messages;
    std::vector<s16> sounds;
    std::vector<std::string> calls; // grid, credits and animation calls
    int draws = 0;
    // Taken when the menu draws, as the state may change later in the same call. It stays -1 if
    // nothing was drawn.
    s16 state_at_draw = -1;
};

// The replacements in the fixture are lambdas without captures, so the commands going in and the
// record coming out pass through these globals.
std::deque<s16> g_commands;
Frame g_frame;
int g_confirm_calls_left = 0;

s16 next_command()
{
    // An empty queue reads as 0, no button, so a menu that asks for the pad twice in a call does
    // not see the press again.
    if (g_commands.empty())
        return 0;
    const s16 c = g_commands.front();
    g_commands.pop_front();
    return c;
}

// Runs the real menu and card code against a card file in a directory of its own, with only the
// pad, the sounds, the messages and the drawing replaced. A test feeds one command per call
// through step() and reads back what that call did.
class SiteMenu : public testing::Test {
protected:
    void SetUp() override
    {
        init_game_heap();
        for (int d = 0; d < 10; ++d)
            g_sjis_digit_strings[d] = const_cast<char*>(kDigits[d]);
        put_text(VAR_g_sjis_space, "_");
        // Fills the template with a fixed pattern. It is as long as the part of a save that comes
        // before the text at offset 512, where the Python check starts decoding.
        u8* header = game_ptr<u8>(VAR_g_mcard_header_template);
        for (int i = 0; i < 512; ++i)
            header[i] = u8(i * 7 + 3);
        put_text(VAR_g_save_title, "Quorvane ");
        put_text(VAR_g_save_title_rare, "Rare ");
        put_text(VAR_g_save_title_count_sep, "/");
        for (uint32_t v : {VAR_g_save_title_tokimeki, VAR_g_save_title_harumage, VAR_g_save_title_gakkuri,
                           VAR_g_save_title_percent, VAR_g_save_title_denpa, VAR_g_save_title_denpa_unit})
            put_text(v, "-");
        put_text(VAR_g_mcard_file_name, "BISLPS-00000QRV");
        // All 20 bytes are cleared because the save holds the whole field: letters left behind a
        // shorter name would be saved with it.
        memset(game_ptr<u8>(VAR_g_player_name), 0, 20);
        put_text(VAR_g_player_name, "HI");
        // This value and the four below are what the reader must find again on the card, as "HI 6
        // (1, 4, 0, 0, 0, 5, 17, 0, 0)". The zeros between are the variables cleared next.
        game_var<s32>(VAR_g_save_count) = 6;
        game_var<s16>(VAR_g_current_site) = 1;
        game_var<s16>(VAR_g_gate_level) = 4;
        game_var<s16>(VAR_g_site_cursor_col) = 5;
        game_var<s16>(VAR_g_site_cursor_row) = 17;
        // The rest of what a save holds, whatever tests before left there.
        for (uint32_t v : {VAR_g_dozavir_parts, VAR_g_sskn_level, VAR_g_media_played_count,
                           VAR_g_other_site_cursor_col, VAR_g_other_site_cursor_row})
            game_var<s16>(v) = 0;
        game_var<s32>(VAR_g_mcard_accept_pending) = 0;
        // The heap was made anew above, so a buffer pointer from an earlier test would point into
        // memory that is no longer its own.
        g_menu_save_buf = nullptr;

        // Card writes are synced to the disk; memory-backed storage keeps that quick.
        char templ[64];
        std::snprintf(templ, sizeof templ, "%s/vorl-site-menu-XXXXXX",
                      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        card = dir + "/memcard1.mcd";
        // Only the path is set; no file exists there yet. The menu meets this as a card that was
        // never formatted, not as an empty slot, which would be a null path.
        vorl_mcrd_set_path(0, card.c_str());
        mcard_start();

        g_commands.clear();
        g_confirm_calls_left = 0;
        enter_rows(3);
    }
    void TearDown() override
    {
        // Takes the card out before its directory is deleted, so nothing goes on using a file that
        // is gone.
        vorl_mcrd_set_path(0, nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Puts the menu on its rows by writing its variables, whatever state it was in. The card state
    // set here is 0, which is the first step of loading as well as of saving, so one reset serves
    // both.
    static void enter_rows(s16 row)
    {
        game_var<s16>(VAR_g_menu_state) = kMenuRows;
        game_var<s16>(VAR_g_menu_row) = row;
        game_var<s16>(VAR_g_menu_busy) = 0;
        game_var<s16>(VAR_g_menu_timer) = 0;
        game_var<s32>(VAR_g_menu_card_state) = kCardSaveAccept;
    }

    // One call of menu_run with that pad command.
    Frame step(s16 command = 0)
    {
        // Replaces the whole queue, so a command that an earlier call did not read cannot leak
        // into this one.
        g_commands.assign(1, command);
        g_frame = Frame {};
        g_frame.result = menu_run();
        return g_frame;
    }

    // Calls with no command until the menu is back on its rows (or `limit` calls); the
    // frames, and what `at_question` presses when a question's message first shows.
    std::vector<Frame> run_to_rows(int limit = 2000, s16 answer = 0, s32 question = -1)
    {
        std::vector<Frame> frames;
        bool answered = false;
        for (int i = 0; i < limit; i++) {
            s16 c = 0;
            // Looks at the previous frame: the answer is pressed on the call after the question
            // first shows, and only once. With question left at -1 no button is ever pressed.
            if (!answered && question >= 0 && !frames.empty() && !frames.back().messages.empty() &&
                frames.back().messages[0] == question) {
                c = answer;
                answered = true;
            }
            frames.push_back(step(c));
            // The call that returns to the rows is still part of the result. If the limit runs out
            // first, the frames come back all the same, so callers that care check the state.
            if (state() == kMenuRows)
                break;
        }
        return frames;
    }

    // From the rows: circle on `row`, "yes", circle.
    void choose_yes(s16 row)
    {
        enter_rows(row);
        step(17);
        // A failed ASSERT leaves only this helper, not the test that called it; the test's own
        // checks then fail too.
        ASSERT_EQ(state(), kMenuConfirmOpening);
        step(0);
        ASSERT_EQ(state(), kMenuConfirm);
        // The confirmation opens on "no", so it takes one press to the left before circle means
        // yes.
        step(2);
        step(17);
    }

    static s16 state() { return game_var<s16>(VAR_g_menu_state); }
    // Saving and loading keep their step in this same variable, and the same number means
    // different things in each: 30 asks about formatting in a save but reports an unformatted card
    // in a load.
    static s32 sub() { return game_var<s32>(VAR_g_menu_card_state); }

    Bytes card_bytes() const
    {
        // A file that does not exist reads as no bytes. Comparing before and after therefore also
        // shows that a missing card was not created.
        std::ifstream f(card, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // The card read by the independent reader, and the save file it holds checked and
    // decoded by a few lines of Python of its own.
    std::string read_card_in_python() const
    {
        const std::string reader = vorl_test::fixtures_dir() + "/../console/mcard/card_reader.py";
        const std::string out = dir + "/files";
        mkdir(out.c_str(), 0755);
        const std::string script = dir + "/check_save.py";
        // A save's first 27 * 128 = 3456 bytes are covered by 27 check bytes stored right behind
        // them, each the XOR of one 128-byte piece. The script works them out itself, so a mistake
        // shared by the game's writer and loader would still show.
        std::ofstream(script) << "import functools, glob, struct, sys\n"
                                 "for p in sorted(glob.glob(sys.argv[1] + '/*.bin')):\n"
                                 "    d = open(p, 'rb').read()\n"
                                 "    xor = lambda b: functools.reduce(lambda a, c: a ^ c, b, 0)\n"
                                 "    ok = all(d[3456 + j] == xor(d[128 * j:128 * j + 128]) for j in range(27))\n"
                                 "    print('save', p.split('/')[-1], len(d), d[512:516].decode('latin-1'),\n"
                                 "          d[516:536].rstrip(b'\\0').decode(), struct.unpack_from('<i', d, 536)[0],\n"
                                 "          struct.unpack_from('<9h', d, 540), 'checks', 'ok' if ok else 'bad')\n";
        // The second script runs only if the card reader succeeded. The environment setting keeps
        // Python from leaving cache files next to the sources.
        const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 python3 '" + reader + "' '" + card + "' '" + out +
            "' && PYTHONDONTWRITEBYTECODE=1 python3 '" + script + "' '" + out + "'";
        std::string text;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return "popen failed";
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            text += buf;
        // A failing script fails the test here and shows its output, and the caller still gets the
        // text to search.
        EXPECT_EQ(pclose(p), 0) << text;
        return text;
    }

    std::string dir, card;

private:
    // As members, the replacements are in force before SetUp starts and until after TearDown. The
    // plus turns each lambda into a plain function pointer, which is why none may capture
    // anything.
    ScopedOverride pad_ {GFN_pad_read_command, +[] { game_var<s16>(VAR_g_pad_command) = next_command(); }};
    ScopedOverride msg_ {GFN_msgbox_draw, +[](s32 n) { g_frame.messages.push_back(n); }};
    ScopedOverride sfx_ {GFN_snd_play_sfx, +[](s16 n) { g_frame.sounds.push_back(n); }};
    ScopedOverride draw_ {GFN_menu_draw, +[] {
                              g_frame.draws++;
                              g_frame.state_at_draw = game_var<s16>(VAR_g_menu_state);
                          }};
    ScopedOverride masked_ {GFN_menu_draw_grid_masked, +[](s32 a, s32 b) {
                                g_frame.calls.push_back("masked " + std::to_string(a) + " " + std::to_string(b));
                            }};
    // Both flips report 1, finished, at once. A row change therefore takes two calls: one that
    // starts it and one that finds it done.
    ScopedOverride to_label_ {GFN_menu_row_flip_to_label, +[](s32 r) {
                                  g_frame.calls.push_back("label " + std::to_string(r));
                                  return s32(1);
                              }};
    ScopedOverride to_icons_ {GFN_menu_row_flip_to_icons, +[](s32 r) {
                                  g_frame.calls.push_back("icons " + std::to_string(r));
                                  return s32(1);
                              }};
    // Opening and closing are finished at once as well, so each takes a single call between the
    // rows and the question.
    ScopedOverride show_ {GFN_menu_confirm_show, +[] { return s32(1); }};
    ScopedOverride hide_ {GFN_menu_confirm_hide, +[] { return s32(1); }};
    ScopedOverride credits_ {GFN_credits_run, +[] { g_frame.calls.push_back("credits"); }};
    ScopedOverride idle_ {GFN_vorl_anim_idle_update,
                          +[](s32 n) { g_frame.calls.push_back("idle " + std::to_string(n)); }};
};

// Messages of a run of frames, each shown run of equal messages once with its length.
std::string message_runs(const std::vector<Frame>& frames)
{
    std::string out;
    s32 last = -1;
    int count = 0;
    auto flush = [&] {
        if (count > 0)
            out += (out.empty() ? "" : " ") + std::to_string(last) + "x" + std::to_string(count);
    };
    for (const Frame& f : frames) {
        // Takes the last message of a call. Calls without one are skipped and do not end a run:
        // message 3 on two calls, a silent call and 3 again give "3x3".
        const s32 m = f.messages.empty() ? 0 : f.messages.back();
        if (m == 0)
            continue;
        if (m != last) {
            flush();
            last = m;
            count = 0;
        }
        count++;
    }
    flush();
    return out;
}

std::vector<s16> sounds_of(const std::vector<Frame>& frames)
{
    // Joins the sounds of all calls in order, which loses the call each came from but keeps their
    // sequence.
    std::vector<s16> out;
    for (const Frame& f : frames)
        out.insert(out.end(), f.sounds.begin(), f.sounds.end());
    return out;
}

// The menu's states and the card's sub-states are the game's numbers: scripts watch
// g_menu_state and g_menu_card_state by number. Each name against its number; a machine's
// names are all different.
TEST(SiteMenuStates, EachNameIsTheGamesNumber)
{
    struct Named {
        // Wide enough for the values of all three enums, so that one table type serves the three
        // machines.
        long long name;
        int number;
    };
    const auto check = [](const char* machine, const std::vector<Named>& names) {
        SCOPED_TRACE(machine);
        std::vector<long long> values;
        for (const Named& n : names) {
            EXPECT_EQ(n.name, n.number);
            values.push_back(n.name);
        }
        // Sorting brings equal numbers next to each other, where adjacent_find sees them. It is
        // done per machine, because the save and the load states share numbers such as 0, 10 and
        // 20.
        std::sort(values.begin(), values.end());
        EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end()) << "two names share a number";
    };
    check("menu", {{kMenuRows, 0},
                   {kMenuConfirm, 1},
                   {kMenuRowChange, 2},
                   {kMenuConfirmOpening, 3},
                   {kMenuConfirmClosing, 4},
                   {kMenuSaving, 5},
                   {kMenuLoading, 6},
                   {kMenuChangeSite, 7},
                   {kMenuDenied, 8}});
    check("save", {{kCardSaveAccept, 0},
                   {kCardSaveAcceptPoll, 1},
                   {kCardSaveOpen, 2},
                   {kCardSaveAskOverwrite, 3},
                   {kCardSaveOverwriteQuestion, 4},
                   {kCardSaveWrite, 5},
                   {kCardSaveWriting, 6},
                   {kCardSaveSaved, 7},
                   {kCardSaveOverwritePending, 8},
                   {kCardSaveOverwriteRecheck, 9},
                   {kCardSaveNoCard, 10},
                   {kCardSaveCardError, 20},
                   {kCardSaveAskFormat, 30},
                   {kCardSaveFormatQuestion, 31},
                   {kCardSaveFormat, 32},
                   {kCardSaveUnformatted, 35},
                   {kCardSaveUnformattedAccept, 36},
                   {kCardSaveUnformattedPoll, 37},
                   {kCardSaveFormatPending, 38},
                   {kCardSaveFormatRecheck, 39},
                   {kCardSaveCreate, 40},
                   {kCardSaveOpenCreated, 41},
                   {kCardSaveCardFull, 50},
                   {kCardSaveCancelPending, 90}});
    check("load", {{kCardLoadAccept, 0},
                   {kCardLoadAcceptPoll, 1},
                   {kCardLoadReading, 2},
                   {kCardLoadLoaded, 3},
                   {kCardLoadNotApplied, 4},
                   {kCardLoadNoCard, 10},
                   {kCardLoadCardError, 20},
                   {kCardLoadUnformatted, 30},
                   {kCardLoadNoSaveFile, 40},
                   {kCardLoadOpen, 100},
                   {kCardLoadRead, 101}});
    static_assert(sizeof(MenuState) == 2 && sizeof(CardSaveState) == 4 && sizeof(CardLoadState) == 4,
                  "each enum is as wide as the game variable that holds it");
}

TEST_F(SiteMenu, RowsMoveAndAsk)
{
    // The rows are load, about, change site, save and exit, from 0 to 4. Commands 1 and 3 go up, 6
    // and 7 down, 17 is circle. A move plays sound 1 twice; a press against the end plays it once
    // and stays. A starting row change draws the masked grid for the two rows instead of the usual
    // drawing, hence 0 draws.
    struct Case {
        const char* what;
        s16 row, gate, command;
        s16 state, new_row;
        std::vector<s16> sounds;
        std::vector<std::string> calls;
        int draws;
        s32 result;
    } cases[] = {
        {"up on row 0", 0, 4, 1, kMenuRows, 0, {1}, {}, 1, 0},
        {"down on row 4", 4, 4, 7, kMenuRows, 4, {1}, {}, 1, 0},
        {"down on row 2", 2, 4, 6, kMenuRowChange, 3, {1, 1}, {"icons 2", "label 3", "masked 2 3"}, 0, 0},
        {"up on row 2", 2, 4, 3, kMenuRowChange, 1, {1, 1}, {"icons 2", "label 1", "masked 2 1"}, 0, 0},
        {"left does nothing on the rows", 2, 4, 4, kMenuRows, 2, {}, {}, 1, 0},
        {"circle on load asks", 0, 0, 17, kMenuConfirmOpening, 0, {0}, {}, 1, 0},
        {"circle on save asks", 3, 0, 17, kMenuConfirmOpening, 3, {0}, {}, 1, 0},
        {"change site at gate level 4 asks", 2, 4, 17, kMenuConfirmOpening, 2, {0}, {}, 1, 0},
        {"change site at gate level 3 is denied", 2, 3, 17, kMenuDenied, 2, {0}, {}, 1, 0},
        {"about runs the credits", 1, 4, 17, kMenuRows, 1, {0}, {"credits", "idle 1"}, 1, 0},
        {"exit", 4, 4, 17, kMenuRows, 4, {0}, {}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enter_rows(c.row);
        game_var<s16>(VAR_g_gate_level) = c.gate;
        const Frame f = step(c.command);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(game_var<s16>(VAR_g_menu_row), c.new_row);
        EXPECT_EQ(f.sounds, c.sounds);
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(f.draws, c.draws);
        EXPECT_EQ(f.result, c.result);
        if (c.state == kMenuRowChange) {
            EXPECT_EQ(game_var<s16>(VAR_g_menu_prev_row), c.row);
            EXPECT_EQ(game_var<s16>(VAR_g_menu_busy), 1);
        }
        if (c.state == kMenuConfirmOpening) {
            EXPECT_EQ(game_var<s16>(VAR_g_menu_busy), 1);
            // The question opens with "no" chosen, so circle pressed twice by accident neither
            // saves nor loads.
            EXPECT_EQ(game_var<s16>(VAR_g_menu_confirm_yes), 0);
        }
    }

    // A running row change ends when the label has turned; the bank toggles.
    enter_rows(2);
    step(6);
    // Read while the change is still running, as the bank only flips on the call that ends it.
    const s16 bank = game_var<s16>(VAR_g_menu_wrap_bank);
    const Frame f = step(0);
    EXPECT_EQ(state(), kMenuRows);
    EXPECT_EQ(game_var<s16>(VAR_g_menu_busy), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_menu_wrap_bank), bank == 0 ? 1 : 0);
    EXPECT_EQ(f.calls, (std::vector<std::string> {"icons 2", "label 3", "masked 2 3"}));
    EXPECT_EQ(f.draws, 0);

    // A state past the table returns at once without drawing.
    game_var<s16>(VAR_g_menu_state) = kMenuDenied + 1;
    EXPECT_EQ(step(17).draws, 0);
}

TEST_F(SiteMenu, PermissionDeniedShowsForSixtyFrames)
{
    enter_rows(2);
    game_var<s16>(VAR_g_gate_level) = 3;
    step(17);
    int shown = 0;
    while (state() == kMenuDenied && shown < 1000) {
        const Frame f = step(17); // presses are ignored meanwhile
        // Adds 1 for a call that drew while the state was still "denied". The state afterwards
        // would not do, as the last such call may already have gone back to the rows.
        shown += f.state_at_draw == kMenuDenied;
        EXPECT_TRUE(f.sounds.empty());
    }
    EXPECT_EQ(shown, 60);
    EXPECT_EQ(state(), kMenuRows);
}

TEST_F(SiteMenu, ConfirmationOpensOnNoAndMovesTheMarker)
{
    // The marker is record 5 of these, so the records must exist before its x can be read. They
    // are freed once the marker checks are over.
    ASSERT_TRUE(menu_records_alloc(128, "the menu's 128 records"));
    enter_rows(3);
    step(17);
    EXPECT_EQ(menu_record(5).x, 230);
    step(0);
    ASSERT_EQ(state(), kMenuConfirm);
    // The order matters: each case starts where the one before left the marker, at x 230 for "no"
    // or 34 for "yes". Commands 3 and 8 count as right here and 2 and 4 as left, although on the
    // rows 3 means up. Changing the answer plays the sound twice, pressing towards the one already
    // chosen once.
    struct Case {
        s16 command;
        s16 yes, x;
        std::vector<s16> sounds;
    } cases[] = {
        {3, 0, 230, {1}}, // right on "no"
        {4, 1, 34, {1, 1}}, // left from "no": the sound twice
        {2, 1, 34, {1}}, // left on "yes"
        {8, 0, 230, {1, 1}}, // right from "yes"
        {0, 0, 230, {}}, // no command: the marker stays
        {6, 0, 230, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Frame f = step(c.command);
        EXPECT_EQ(game_var<s16>(VAR_g_menu_confirm_yes), c.yes);
        EXPECT_EQ(menu_record(5).x, c.x);
        EXPECT_EQ(f.sounds, c.sounds);
        EXPECT_EQ(state(), kMenuConfirm);
    }
    // Circle with "no": sound 26, the confirmation closes, back to the rows.
    EXPECT_EQ(step(17).sounds, std::vector<s16> {26});
    EXPECT_EQ(state(), kMenuConfirmClosing);
    EXPECT_EQ(game_var<s16>(VAR_g_menu_busy), 1);
    step(0);
    EXPECT_EQ(state(), kMenuRows);
    EXPECT_EQ(game_var<s16>(VAR_g_menu_busy), 0);
    menu_records_free();

    // "Yes" on change site: -2 on every call until the site screen acts.
    choose_yes(2);
    // This works because SetUp leaves the gate level at 4; at level 3 the row would be denied and
    // the question never open.
    EXPECT_EQ(state(), kMenuChangeSite);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(step(17).result, -2);
}

TEST_F(SiteMenu, SavingOntoAMissingCardFormatsItAndTheReaderFindsTheSave)
{
    // Compared after the save: the buffer taken from the heap for the image must be given back.
    const int free_before = heap_get_free();
    choose_yes(3);
    ASSERT_EQ(state(), kMenuSaving);
    // 20 is the start button, pressed once message 3, the format question, has shown.
    const std::vector<Frame> frames = run_to_rows(2000, 20, 3);
    ASSERT_EQ(state(), kMenuRows);
    // Five unformatted accepts, then the format question; start formats, creates, writes.
    EXPECT_EQ(message_runs(frames), "3x1 4x1 5x1 10x2 11x120");
    const std::vector<s16> sounds = sounds_of(frames);
    EXPECT_EQ(sounds, (std::vector<s16> {28, 26}));
    EXPECT_EQ(heap_get_free(), free_before);
    EXPECT_EQ(g_menu_save_buf, nullptr);

    const std::string read = read_card_in_python();
    EXPECT_NE(read.find("formatted 1\n"), std::string::npos) << read;
    EXPECT_NE(read.find("check bytes ok\n"), std::string::npos) << read;
    EXPECT_NE(read.find("file BISLPS-00000QRV size 8192 blocks 1 chain ok\n"), std::string::npos) << read;
    // The name, the count and the nine numbers are those written in SetUp, read back from the file
    // by code that shares nothing with the game.
    EXPECT_NE(read.find("save BISLPS-00000QRV.bin 8192 LROV HI 6 (1, 4, 0, 0, 0, 5, 17, 0, 0) checks ok"),
              std::string::npos)
        << read;
}

TEST_F(SiteMenu, OverwritingAsksFirstAndAnyButtonButStartKeepsTheCard)
{
    // A card with a save on it.
    choose_yes(3);
    run_to_rows(2000, 20, 3);
    const Bytes first = card_bytes();
    // 128 KiB, which is 16 blocks of 8192 bytes. ASSERT, because an empty or cut-off file would
    // make the comparisons below worthless.
    ASSERT_EQ(first.size(), 131072u);

    // Any button but start cancels: the card stays byte for byte.
    for (s16 no : {17, 1, 18}) {
        SCOPED_TRACE(no);
        choose_yes(3);
        const std::vector<Frame> frames = run_to_rows(400, no, 9);
        EXPECT_EQ(state(), kMenuRows);
        // rfind with position 0 asks whether the text starts this way. How many calls the question
        // stays up is left open.
        EXPECT_EQ(message_runs(frames).rfind("8x1 9x", 0), 0u) << message_runs(frames);
        EXPECT_EQ(sounds_of(frames), std::vector<s16> {27});
        EXPECT_EQ(card_bytes(), first);
        // Cancelling has to leave no card check under way, or its answer would reach whatever uses
        // the card next.
        EXPECT_EQ(game_var<s32>(VAR_g_mcard_accept_pending), 0);
    }
    // Start overwrites it: the next count is saved.
    game_var<s32>(VAR_g_save_count) = 41;
    choose_yes(3);
    const std::vector<Frame> frames = run_to_rows(2000, 20, 9);
    const std::string runs = message_runs(frames);
    EXPECT_EQ(runs.rfind("8x1 9x", 0), 0u) << runs;
    EXPECT_NE(runs.find("10x"), std::string::npos) << runs;
    EXPECT_EQ(runs.substr(runs.size() - 6), "11x120") << runs;
    EXPECT_EQ(sounds_of(frames), std::vector<s16> {26});
    EXPECT_NE(card_bytes(), first);
    EXPECT_NE(read_card_in_python().find("LROV HI 41 "), std::string::npos);
}

TEST_F(SiteMenu, SavingOnAFormattedCardCreatesTheFileWithoutAsking)
{
    // With no file behind the path the check answers -4, the card that is not formatted; the
    // format then makes it usable but leaves it empty.
    ASSERT_EQ(mcard_accept_sync(), -4);
    ASSERT_EQ(mcard_format(), 0);
    choose_yes(3);
    const std::vector<Frame> frames = run_to_rows();
    // Neither a format nor an overwrite question appears, only the writing and the 120 calls of
    // "saved". Sound 28 still plays, as no save file was found at first.
    EXPECT_EQ(message_runs(frames), "10x2 11x120");
    EXPECT_EQ(sounds_of(frames), std::vector<s16> {28}); // no save file yet
    EXPECT_NE(read_card_in_python().find("LROV HI 6 "), std::string::npos);
}

TEST_F(SiteMenu, CardProblemsShowTheirMessageForTwoSecondsAndReturnToTheRows)
{
    struct Case {
        const char* what;
        int card; // 0 no card, 1 missing file, 2 formatted and empty, 3 full
        s16 row;
        std::string runs;
    } cases[] = {
        {"save without a card", 0, 3, "1x120"},       {"save on a full card", 3, 3, "7x120"},
        {"load without a card", 0, 0, "1x120"},       {"load from a card never formatted", 1, 0, "17x120"},
        {"load without a save file", 2, 0, "13x120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a file. The path is set again afterwards, so the card is looked
        // at anew and not remembered from the case before.
        unlink(card.c_str());
        vorl_mcrd_set_path(0, c.card == 0 ? nullptr : card.c_str());
        if (c.card >= 2) {
            mcard_accept_sync();
            ASSERT_EQ(mcard_format(), 0);
        }
        if (c.card == 3) {
            // 15 files of one block fill the card: of its 16 blocks the first holds the directory.
            // No room is left for the save's one block.
            for (int i = 0; i < 15; i++) {
                ASSERT_EQ(MemCardCreateFile(0, ("FILL" + std::to_string(i)).c_str(), 1), kMcDone);
            }
        }
        // Empty for the two cases without a file, which then also shows that a failed save or load
        // creates none.
        const Bytes before = card_bytes();
        const int free_before = heap_get_free();
        choose_yes(c.row);
        const std::vector<Frame> frames = run_to_rows();
        EXPECT_EQ(state(), kMenuRows);
        EXPECT_EQ(message_runs(frames), c.runs);
        EXPECT_EQ(sounds_of(frames).back(), 28);
        EXPECT_EQ(card_bytes(), before);
        EXPECT_EQ(heap_get_free(), free_before);
        for (const Frame& f : frames)
            EXPECT_EQ(f.result, 0);
    }
}

TEST_F(SiteMenu, LoadingRestoresTheSaveOnceAndRefusesADamagedOne)
{
    choose_yes(3);
    run_to_rows(2000, 20, 3);
    const Bytes saved = card_bytes();

    // The game moves on; the load brings the saved state back.
    put_text(VAR_g_player_name, "XY");
    game_var<s16>(VAR_g_current_site) = 0;
    game_var<s16>(VAR_g_site_cursor_row) = 3;
    const int free_before = heap_get_free();
    choose_yes(0);
    std::vector<Frame> frames = run_to_rows();
    EXPECT_EQ(message_runs(frames), "15x2 16x120");
    int loaded = 0;
    // The site screen acts on -1, so it must come exactly once, on the call that returns to the
    // rows; a further call gives 0 again.
    for (const Frame& f : frames)
        loaded += f.result == -1;
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(frames.back().result, -1);
    EXPECT_STREQ(game_ptr<char>(VAR_g_player_name), "HI");
    EXPECT_EQ(game_var<s16>(VAR_g_current_site), 1);
    EXPECT_EQ(game_var<s16>(VAR_g_site_cursor_row), 17);
    // One more than the 6 written to the card.
    EXPECT_EQ(game_var<s32>(VAR_g_save_count), 7);
    EXPECT_EQ(heap_get_free(), free_before);
    EXPECT_EQ(card_bytes(), saved) << "a load never writes";
    EXPECT_EQ(step(0).result, 0);

    // One byte of the save changed on the card: refused, nothing restored.
    Bytes damaged = saved;
    // The save file starts at the card's second block, offset 8192. Byte 600 of it lies in the
    // 128-byte piece 4 (512 to 639), so flipping one bit makes that piece's XOR differ from its
    // check byte.
    damaged[8192 + 600] ^= 0x40;
    {
        std::ofstream f(card, std::ios::binary);
        f.write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    }
    // The file was rewritten behind the card code's back, so the path is set again before the next
    // use.
    vorl_mcrd_set_path(0, card.c_str());
    // The good load above brought "HI" back. Changing the name once more lets the check below tell
    // a refusal from a load.
    put_text(VAR_g_player_name, "XY");
    choose_yes(0);
    frames = run_to_rows();
    EXPECT_EQ(message_runs(frames), "15x2 14x120");
    for (const Frame& f : frames)
        EXPECT_EQ(f.result, 0);
    EXPECT_STREQ(game_ptr<char>(VAR_g_player_name), "XY");
    EXPECT_EQ(heap_get_free(), free_before);
}

TEST_F(SiteMenu, WithoutHeapRoomNothingIsWrittenOrLoadedAndThatIsSaid)
{
    choose_yes(3);
    run_to_rows(2000, 20, 3);
    const Bytes saved = card_bytes();
    std::vector<void*> blocks;
    // Takes 16384-byte blocks until none fits. The save image needs 24576 bytes in one piece, so
    // it cannot fit either, whatever small gaps remain.
    while (void* b = heap_alloc(0x4000))
        blocks.push_back(b);
    for (s16 row : {3, 0}) {
        SCOPED_TRACE(row);
        std::vector<Frame> frames;
        // The message goes to standard output, so the whole run, question included, happens inside
        // the capture. The answer to question 9 matters for the save only; the load never shows
        // it.
        const std::string out = stdout_of([&] {
            choose_yes(row);
            frames = run_to_rows(2000, 20, 9);
        });
        // The text names the size asked for, 24576 bytes, and goes on after the semicolon in a way
        // that may differ between saving and loading.
        EXPECT_NE(out.find("[vorl] no heap room for the save image (24576 bytes); "), std::string::npos) << out;
        const std::string runs = message_runs(frames);
        EXPECT_EQ(runs.substr(runs.size() - 5), "6x120") << runs;
        EXPECT_EQ(card_bytes(), saved);
        EXPECT_EQ(g_menu_save_buf, nullptr);
        // The file was closed: the card opens again.
        EXPECT_EQ(mcard_open_save_file(0), 0);
        // The second pass opens the same file again, so this check must not leave it open.
        mcard_close_file();
    }
    // The blocks were held until both rows had been tried, as freeing any earlier could have made
    // room.
    for (void* b : blocks)
        heap_free(b);
}

TEST_F(SiteMenu, AReadThatKeepsFailingIsRetriedTenTimes)
{
    choose_yes(3);
    run_to_rows(2000, 20, 3);
    // Static, so that the lambda below can reach it without capturing. It is cleared separately,
    // since a static is initialised only once even if the test runs repeatedly.
    static int reads;
    reads = 0;
    ScopedOverride read(
        GFN_mcard_read_save, +[](u32*, s32) {
            // Counts the attempt and reports it as started, but reads nothing; the failure comes
            // from the poll.
            reads++;
            return s32(1);
        });
    // Every read ends with "no card", while accepting and opening still work.
    ScopedOverride poll(
        GFN_mcard_poll, +[] { return game_var<s32>(VAR_g_menu_card_state) == kCardLoadReading ? s32(-1) : s32(1); });
    const int free_before = heap_get_free();
    choose_yes(0);
    const std::vector<Frame> frames = run_to_rows();
    // Ten reads in all, the first included. After the tenth the menu gives up, shows message 1 for
    // 120 calls and frees its buffer.
    EXPECT_EQ(reads, 10);
    const std::string runs = message_runs(frames);
    EXPECT_EQ(runs.substr(runs.size() - 5), "1x120") << runs;
    EXPECT_EQ(heap_get_free(), free_before);
}

} // namespace

namespace {

// A card that takes two polls to answer each command and reports each answer once, as
// the console's card did, while the card file underneath is the real one.
struct SlowCard {
    // Polls still to be answered with 0, "not yet". With 2 the first two polls give 0 and the
    // third gives the result.
    int busy = 0;
    // Handed out once and then 0 again, so code that misses an answer, or polls without a new
    // command, waits for ever.
    s32 result = 0;
    int accepts = 0;
    void start(s32 r)
    {
        busy = 2;
        result = r;
    }
};
SlowCard g_slow;

TEST_F(SiteMenu, QuestionsKeepCheckingTheCardAndStartWaitsForTheCheck)
{
    // The first save runs with the ordinary card functions, before they are replaced, so that
    // there is a file to ask about.
    choose_yes(3);
    run_to_rows(2000, 20, 3);
    g_slow = SlowCard {};
    ScopedOverride accept(
        GFN_mcard_accept, +[] {
            // Only counts and sets the timer; the card is not touched. The write below does both,
            // starting the slow answer and storing the bytes at once.
            g_slow.accepts++;
            g_slow.start(1);
            return s32(1);
        });
    ScopedOverride write(
        GFN_mcard_write_save, +[](u32* buffer, s32 length) {
            g_slow.start(1);
            return mcard_write_save_impl(buffer, length);
        });
    ScopedOverride poll(
        GFN_mcard_poll, +[] {
            // The countdown comes first and the result is given only on the poll after it reaches
            // 0, never together with the last wait.
            if (g_slow.busy > 0) {
                g_slow.busy--;
                return s32(0);
            }
            const s32 r = g_slow.result;
            g_slow.result = 0;
            return r;
        });
    // While the overwrite question waits, the card is checked again and again.
    choose_yes(3);
    std::vector<Frame> frames;
    for (int i = 0; i < 40; i++)
        frames.push_back(step(0));
    EXPECT_EQ(sub(), kCardSaveOverwriteQuestion);
    // Ten checks in 40 calls leave four calls for each: two waiting polls, the answer and one to
    // spare.
    EXPECT_GE(g_slow.accepts, 10);
    // Start while a check runs: it ends first, then the save is written.
    game_var<s32>(VAR_g_save_count) = 77;
    // Steps until a check is under way, so that start is pressed in the middle of one. The save
    // must then wait in its pending state until the check has answered.
    while (g_slow.busy == 0)
        frames.push_back(step(0));
    frames.push_back(step(20));
    EXPECT_EQ(sub(), kCardSaveOverwritePending);
    for (int i = 0; i < 400 && state() != kMenuRows; i++)
        frames.push_back(step(0));
    EXPECT_EQ(state(), kMenuRows);
    const std::string runs = message_runs(frames);
    // Message 10 shows for 5 calls where the quick card of the earlier tests needed 2: the write
    // waits for the slow answer.
    EXPECT_EQ(runs.substr(runs.size() - 12), " 10x5 11x120") << runs;
    EXPECT_NE(read_card_in_python().find("LROV HI 77 "), std::string::npos);
}

} // namespace
