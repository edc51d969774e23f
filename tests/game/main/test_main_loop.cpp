// The main loop's flow, driven by overrides in the hook slots of the functions it calls:
// start-up order, the site visits by what site_run returns, and the registered twins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/core/vsync.h"
#include "game/main/main_loop.h"
#include "game/registry/game_functions.gen.h"
#include "tests/game/game_test_util.h"

using namespace gametest;

namespace {

// Call log shared by the hooks and the tests. Each hook that calls note() appends its name, with
// arguments where they matter, so comparing this vector with an expected one checks calls, order
// and arguments together. The ready poll is counted but not logged.
std::vector<std::string> g_calls;
// Script for site_run: visit n returns entry n, with g_site_visits as the index. A test must fill
// it before entering the loop.
std::vector<s32> g_site_results;
size_t g_site_visits;
int g_ready_polls;
int g_bg_steps;
int g_titles;

// Thrown by the start_menu_run hook to get out of game_main_loop. Being a type of its own, it
// keeps EXPECT_THROW from accepting some other exception, such as a script that ran out.
struct LeaveLoop {};

void note(const std::string& s) { g_calls.push_back(s); }

using Strings = std::vector<std::string>;

// The last entry already loads the entry animation, so the first visit after boot has no load of
// its own in the expected log.
const Strings kBoot = {
    "debug_log_open",     "gfx_init",        "cd_loader_init",           "vorl_anim_init",    "snd_init(0)",
    "mcard_start",        "pad_init",        "text_window_init(68,49)",  "menu_load_texture", "site_scene_init",
    "site_init_new_game", "node_grid_build", "vorl_anim_load_site_enter"};
// Expected both when site_run returns 0 inside the loop and when game_restart_reset is called
// directly. Unlike boot, it passes 1 to snd_init and calls node_reset_all.
const Strings kRestart = {"loading_anim_load", "site_init_new_game", "node_reset_all",
                          "node_grid_build",   "snd_init(1)",        "vorl_anim_load_site_enter"};

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log, script and counters are globals and outlive a test, so leftovers would shift
        // the next test's script index and poll parity.
        g_calls.clear();
        g_site_results.clear();
        g_site_visits = 0;
        g_ready_polls = g_bg_steps = g_titles = 0;
        on(
            GFN_debug_log_open, +[](char*) { note("debug_log_open"); });
        on(
            GFN_gfx_init, +[] { note("gfx_init"); });
        on(
            GFN_cd_loader_init, +[] { note("cd_loader_init"); });
        on(
            GFN_vorl_anim_init, +[] { note("vorl_anim_init"); });
        on(
            GFN_snd_init, +[](s32 v) { note("snd_init(" + std::to_string(v) + ")"); });
        on(
            GFN_mcard_start, +[]() -> s32 {
                note("mcard_start");
                return 0;
            });
        on(
            GFN_pad_init, +[] { note("pad_init"); });
        on(
            GFN_text_window_init,
            +[](s16 x, s16 y) { note("text_window_init(" + std::to_string(x) + "," + std::to_string(y) + ")"); });
        on(
            GFN_menu_load_texture, +[] { note("menu_load_texture"); });
        on(
            GFN_site_scene_init, +[] { note("site_scene_init"); });
        on(
            GFN_site_init_new_game, +[] { note("site_init_new_game"); });
        on(
            GFN_node_grid_build, +[] { note("node_grid_build"); });
        on(
            GFN_node_reset_all, +[] { note("node_reset_all"); });
        on(
            GFN_vorl_anim_load_site_enter, +[]() -> s32 {
                note("vorl_anim_load_site_enter");
                return 1;
            });
        on(
            GFN_heap_get_free, +[]() -> s32 {
                note("heap_get_free");
                return 0;
            });
        on(
            GFN_start_menu_run, +[] {
                note("start_menu_run");
                // The hook logs before it throws, so the last title is still in the log. Starting
                // from 0 the second title leaves the loop; a test that presets -1 gets three.
                if (++g_titles == 2)
                    throw LeaveLoop {};
            });
        // Not ready on the first poll of each visit: the loop waits for it.
        on(
            GFN_vorl_anim_ready_site_enter, +[]() -> s32 { return ++g_ready_polls % 2 == 0; });
        on(
            GFN_loading_anim_reload, +[] { note("loading_anim_reload"); });
        on(
            GFN_loading_anim_load, +[] { note("loading_anim_load"); });
        on(
            GFN_disc_change_request, +[](s32 f) { note("disc_change_request(" + std::to_string(f) + ")"); });
        on(
            GFN_site_run, +[]() -> s32 {
                // at() throws std::out_of_range if the loop makes more visits than were scripted,
                // which fails the test instead of reading past the end.
                s32 r = g_site_results.at(g_site_visits++);
                note("site_run=" + std::to_string(r));
                return r;
            });
        on(
            GFN_site_reload, +[] { note("site_reload"); });
        on(
            GFN_gfx_bg_load_step, +[](s32 discard) -> s32 {
                note("gfx_bg_load_step(" + std::to_string(discard) + ")");
                // Nonzero on every third call, so a caller that repeats until it succeeds logs
                // three steps.
                return ++g_bg_steps % 3 == 0;
            });
        on(
            GFN_vorl_anim_free_idle, +[] { note("vorl_anim_free_idle"); });
        on(
            GFN_vsync_counter_tick, +[] { note("vsync_counter_tick"); });
        on(
            GFN_xa_update, +[] { note("xa_update"); });
        on(
            GFN_snd_vsync_update, +[] { note("snd_vsync_update"); });
    }

    // Runs before the fixture's members are destroyed, so the callback is unregistered while the
    // overrides are still in place.
    void TearDown() override { VSyncCallback(nullptr); }

    // F is deduced from a plain function pointer, which is why callers put + before their lambdas.
    // Such lambdas cannot capture, so the hooks keep their state in globals.
    template <typename F> void on(int index, F* fn)
    {
        overrides_.push_back(std::make_unique<ScopedOverride>(index, fn));
    }

    // Owns the overrides for the length of one test; they go when the fixture is destroyed.
    std::vector<std::unique_ptr<ScopedOverride>> overrides_;
};

Strings concat(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const Strings& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(MainLoop, SiteResultsRebuildWhatTheyAskFor)
{
    // One visit per kind of result: 2 makes the next visit request a disc change with 1, 1 just
    // reloads, 3 adds the background steps and text window, and 0 restarts to the title.
    g_site_results = {2, 1, 3, 0};
    EXPECT_THROW(game_main_loop(), LeaveLoop);

    const Strings title = {"heap_get_free", "start_menu_run", "heap_get_free"};
    auto visit = [](int flag, int result) {
        return Strings {"loading_anim_reload", "disc_change_request(" + std::to_string(flag) + ")",
                        "site_run=" + std::to_string(result)};
    };
    const Strings next_visit = {"vorl_anim_free_idle", "vorl_anim_load_site_enter"};
    Strings expected = concat({
        kBoot,
        title,
        visit(0, 2),
        {"site_reload"},
        next_visit, // switched site: the next visit changes disc
        visit(1, 1),
        {"site_reload"},
        next_visit, // a save was loaded
        visit(0, 3),
        {"site_reload", "loading_anim_load", "gfx_bg_load_step(1)", "gfx_bg_load_step(1)", "gfx_bg_load_step(1)",
         "text_window_init(68,49)"},
        next_visit, // after an ending
        visit(0, 0),
        kRestart, // back to the title
        {"start_menu_run"},
    });
    // The second title logs heap_get_free before the menu, but the throw cuts off the one after
    // it. The insertion goes just before the final start_menu_run.
    expected.insert(expected.end() - 1, "heap_get_free");
    EXPECT_EQ(g_calls, expected);
    // Four visits at two polls each, the first answering 0 and the second 1.
    EXPECT_EQ(g_ready_polls, 8) << "each visit waits until the entry animation is ready";
    // The vertical-blank callback is the dispatch entry, so hooks see it.
    EXPECT_EQ(VSyncCallback(nullptr), &game_vsync_callback);
}

TEST_F(MainLoop, TitleStartsEachRoundWithoutDiscChange)
{
    // Result 2 raises the flag for the second visit; the 0 that follows goes through the title,
    // and the third visit must request 0 again.
    g_site_results = {2, 0, 0};
    g_titles = -1; // three titles this time
    EXPECT_THROW(game_main_loop(), LeaveLoop);
    Strings requests;
    for (const std::string& c : g_calls)
        if (c.rfind("disc_change_request", 0) == 0)
            requests.push_back(c);
    EXPECT_EQ(requests, (Strings {"disc_change_request(0)", "disc_change_request(1)", "disc_change_request(0)"}));
}

TEST_F(MainLoop, RegisteredTwins)
{
    // Called directly, outside the loop, it must log the same sequence that the loop's start-up
    // does.
    game_boot_init();
    EXPECT_EQ(g_calls, kBoot);
    EXPECT_EQ(VSyncCallback(nullptr), &game_vsync_callback);

    g_calls.clear();
    game_restart_reset();
    EXPECT_EQ(g_calls, kRestart);

    g_calls.clear();
    gfx_reinit_debug_font();
    EXPECT_EQ(g_calls, Strings {"gfx_init"});

    g_calls.clear();
    game_vsync_callback();
    EXPECT_EQ(g_calls, (Strings {"vsync_counter_tick", "xa_update", "snd_vsync_update"}));
}

} // namespace
