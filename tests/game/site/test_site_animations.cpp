// The site scene's animated pieces: the camera paths and the intro camera, the node-open
// variants (frames until busy falls, their sounds, the node showing again or not), the
// ring's moves and idle morph, the ring burst and the orb's flight.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/system/random.h"
#include "tests/game/site/site_test_scene.h"

using namespace sitetest;

namespace {

// Puts the scene in a known state: three camera presets, the ring's home and its two settle
// heights. Tests that loop over cases call SetUp() again by hand in each pass, so that no case
// starts from what the one before it left behind.
class SiteAnimations : public SiteSceneBase {
protected:
    void SetUp() override
    {
        SiteSceneBase::SetUp();
        // The presets differ from each other in x, y and z, so a camera that ended at the wrong
        // one could not pass the position checks. The reference point and the roll stay 0.
        g_view_preset_map = GsRVIEW2 {0, -700, -1800, 0, 0, 0, 0, nullptr};
        g_view_preset_menu = GsRVIEW2 {800, -300, -1500, 0, 0, 0, 0, nullptr};
        g_view_preset_intro = GsRVIEW2 {-300, -1600, -900, 0, 0, 0, 0, nullptr};
        s32* mid = game_ptr<s32>(VAR_g_view_path_mid_menu);
        mid[0] = 400, mid[1] = -900, mid[2] = -1700;
        s16* home = game_ptr<s16>(VAR_g_ring_home_pos);
        home[0] = 0, home[1] = 0, home[2] = 0;
        game_var<s16>(VAR_g_ring_settle_up_y) = -50;
        game_var<s16>(VAR_g_ring_settle_down_y) = 60;
        // Comes last, so that whatever the ring takes from its home and settle heights is already
        // the values above.
        site_ring_init();
    }
};

TEST_F(SiteAnimations, MenuCameraRunsFiftyOneFramesAndASecondRequestEndsAtOnce)
{
    // Requests 24 and 25 swap views 1 and 2. Asked for from any other view in the table, they
    // leave the view alone and the count is -1. A null ends_at marks those cases and skips the
    // position check, as the camera has not moved. The 53 calls are the 51 frames of the title and
    // two more, the same margin as for the orb's flight.
    struct Path {
        s16 request;
        s32 view_before;
        int calls;
        s32 view_after;
        const GsRVIEW2* ends_at;
    } paths[] = {
        {24, 1, 53, 2, &g_view_preset_menu},
        {24, 2, -1, 2, nullptr},
        {25, 2, 53, 1, &g_view_preset_map},
        {25, 3, -1, 3, nullptr},
    };
    for (const Path& p : paths) {
        // Request and view in one number: request 24 from view 1 shows as 241.
        SCOPED_TRACE(p.request * 10 + p.view_before);
        camera_view() = p.view_before;
        // Zeroes the camera, so the position found afterwards was written by this run and not left
        // by the case before.
        g_view = GsRVIEW2 {};
        EXPECT_EQ(run_request(p.request, 60), p.calls);
        EXPECT_EQ(camera_view(), p.view_after);
        EXPECT_EQ(site_request(), 0);
        if (p.ends_at) {
            EXPECT_EQ(g_view.vpx, p.ends_at->vpx);
            EXPECT_EQ(g_view.vpy, p.ends_at->vpy);
            EXPECT_EQ(g_view.vpz, p.ends_at->vpz);
        }
    }
    // Coming back from the menu puts the ring back at its start.
    EXPECT_EQ(ring_move_state(), kRingMoveSettleUp);
}

TEST_F(SiteAnimations, SceneResetTravelsAtOnceBehindTheIntroCamera)
{
    // Clears the hook slot of the intro camera's start. The checks below depend on the camera's
    // own run, which takes the view from 4 to 1 and ends the request.
    g_hook_slots[GFN_site_intro_cam_start].store(nullptr);
    site_scene_reset_to_node(5, 9);
    // The reset sets view 4 by itself, before any update has run.
    EXPECT_EQ(camera_view(), 4);
    site_scene_update(); // takes up the travel
    site_scene_update(); // makes it
    EXPECT_EQ(site_level(), 5);
    EXPECT_EQ(site_rotation(), 1);
    EXPECT_EQ(site_busy(), kSiteBusy) << "the intro camera ends the request";
    // Counts the two updates made above, so 53 means 51 more in the loop.
    int calls = 2;
    // The cap keeps a busy flag that never falls from hanging the test; the count would then be
    // 100 and fail below.
    while (site_busy() != 0 && calls < 100) {
        site_scene_update();
        ++calls;
    }
    EXPECT_EQ(calls, 53);
    EXPECT_EQ(camera_view(), 1);
    EXPECT_EQ(g_view.vpy, g_view_preset_map.vpy);
    EXPECT_EQ(game_var<s16>(VAR_g_site_bg_offset_x), 0);
}

struct Variant {
    s32 variant;
    // The first three parts make 1 + 7 + 1 = 9 calls. Variant 7 stops there, without an effect;
    // variant 0 adds 21 calls and so takes 30.
    int calls; // updates until busy is 0: start, 7 of approach, its end, the effect
    // Each entry is a sound and the call it played on: sfx31@34 in variant 2 is sound 31 on the
    // 34th and last call.
    const char* sounds;
    u8 opening_after;
};

TEST_F(SiteAnimations, NodeOpenVariantsRunTheirFramesAndSounds)
{
    const Variant variants[] = {
        {0, 30, "sfx12@9 sfx13@19 sfx14@21", 255},
        {1, 40, "sfx12@9 sfx15@28 sfx16@30", 255},
        {2, 34, "sfx17@22 sfx31@34", 0},
        {3, 31, "sfx18@19 sfx18@23", 0},
        {4, 72, "sfx18@19 sfx18@23 sfx18@27 sfx18@31 sfx19@41 sfx31@72", 0},
        {7, 9, "", 0},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.variant);
        SetUp();
        // Gives all five path lengths the same value, so the approach takes its 7 updates
        // whichever of them a variant uses.
        for (int k = 0; k < 5; k++)
            game_ptr<double>(VAR_g_site_open_path_len)[k] = 6.0;
        game_var<s32>(VAR_g_node_select_anim_set) = v.variant;
        game_var<s16>(VAR_g_site_sel_level) = 1;
        game_var<s16>(VAR_g_site_sel_col) = 4; // a node
        site_level() = 1;
        // Drops what the set-up logged, so the sounds compared below belong to this run alone.
        g_events.clear();
        EXPECT_EQ(run_request(26, 200), v.calls);
        EXPECT_EQ(events_of("sfx"), v.sounds);
        EXPECT_EQ(game_var<u8>(VAR_g_site_node_opening), v.opening_after);
        // The effect has to clean up after itself: no shards left on and the phase back at 0. Only
        // the key of the opened cell outlives the run.
        EXPECT_EQ(game_var<u8>(VAR_g_site_open_shards_on), 0);
        EXPECT_EQ(game_var<s32>(VAR_g_site_open_phase), 0);
        EXPECT_EQ(game_var<s32>(VAR_g_site_open_cell), site_cell_key(1, 4));
    }
}

// Column 3 is next to the node at column 4 used above. With nothing to open, the request is
// cleared and the opening mark is never left set.
TEST_F(SiteAnimations, NodeOpenOnAnEmptyCellEndsAtOnce)
{
    game_var<s16>(VAR_g_site_sel_level) = 1;
    game_var<s16>(VAR_g_site_sel_col) = 3; // empty
    EXPECT_EQ(run_request(26, 20), -1);
    EXPECT_EQ(site_request(), 0);
    EXPECT_EQ(game_var<u8>(VAR_g_site_node_opening), 0);
}

TEST_F(SiteAnimations, NodeOpenSavesAndRestoresTheSharedMorph)
{
    // Silences the ring's update, which works with the same morph state, so what is found at the
    // end is the node opening's doing alone.
    ScopedOverride ring(GFN_site_ring_update, quiet);
    // Values other than 0, so that a morph merely cleared instead of restored would fail the
    // checks at the end.
    interp_steps_left() = 7;
    morph_mode() = kMorphRingBendUp;
    game_ptr<s16>(VAR_g_interp_deltas)[5] = 1234;
    for (int k = 0; k < 5; k++)
        game_ptr<double>(VAR_g_site_open_path_len)[k] = 6.0;
    game_var<s32>(VAR_g_node_select_anim_set) = 0;
    game_var<s16>(VAR_g_site_sel_level) = 0;
    game_var<s16>(VAR_g_site_sel_col) = 1;
    site_request() = 26;
    site_scene_update();
    EXPECT_EQ(morph_mode(), kMorphNodeOpen);
    // With the update above these make nine calls: the start, 7 of approach and its end. The
    // borrowed morph must be given back by then, although variant 0's effect runs on until call
    // 30.
    for (int i = 0; i < 8; i++)
        site_scene_update();
    EXPECT_EQ(interp_steps_left(), 7);
    EXPECT_EQ(morph_mode(), kMorphRingBendUp);
    EXPECT_EQ(game_ptr<s16>(VAR_g_interp_deltas)[5], 1234);
}

// The ring's move state after each of its updates, runs written "state x count".
std::string ring_states(int frames)
{
    std::string out;
    s32 last = -1;
    int run = 0;
    for (int f = 0; f < frames; f++) {
        site_ring_update();
        // Nothing is written before the first update because run is still 0. States 3, 3, 5 come
        // out as "3x2 5x1".
        if (ring_move_state() != last && run) {
            out += std::to_string(last) + "x" + std::to_string(run) + " ";
            run = 0;
        }
        last = ring_move_state();
        ++run;
    }
    // The last run is never closed by a change of state, so it is added here.
    return out + std::to_string(last) + "x" + std::to_string(run);
}

TEST_F(SiteAnimations, RingFollowsTheMovesAndSettles)
{
    // Each states string adds up to the 40 updates made: 10 + 11 + 19 in the first. State 42
    // belongs to no move and has fallen to 0 by the end of the first update.
    struct Moves {
        const char* name;
        s32 state;
        s32 x, y; // the ring before
        const char* states;
        s32 wobble_at_end;
    } moves[] = {
        // Down 100 a frame to the settle height, then 10 a frame back home.
        {"landing after a move up", kRingMoveSettleUp, 0, 900, "3x10 5x11 0x19", 0},
        {"landing after a move down", kRingMoveSettleDown, 0, -300, "4x5 6x9 0x26", 0},
        {"back from a left turn", kRingMoveBackFromLeft, 150, 25, "9x25 0x15", 0},
        {"back from a right turn", kRingMoveBackFromRight, -150, 25, "10x25 0x15", 0},
        {"not a move", 42, 0, 0, "0x40", 0},
    };
    for (const Moves& m : moves) {
        SCOPED_TRACE(m.name);
        SetUp();
        game_var<u8>(VAR_g_ring_land_sfx_pending) = 1;
        // State and position are written after SetUp, which initialises the ring again and would
        // overwrite them.
        ring_move_state() = m.state;
        site_ring_model().coord.coord.t[0] = m.x;
        site_ring_model().coord.coord.t[1] = m.y;
        EXPECT_EQ(ring_states(40), m.states);
        EXPECT_EQ(game_var<s32>(VAR_g_ring_wobble_state), m.wobble_at_end);
    }
}

TEST_F(SiteAnimations, RingWobblesBetweenItsTurningAngles)
{
    struct Wobble {
        s32 state;
        int lowest, highest; // angles reached in 40 frames from 0
    } cases[] = {{1, -8, 8}, {3, -5, 5}};
    for (const Wobble& w : cases) {
        SCOPED_TRACE(w.state);
        SetUp();
        game_var<s32>(VAR_g_ring_wobble_state) = w.state;
        game_var<s16>(VAR_g_ring_wobble_angle) = 0;
        // Both start at 0, the angle set above, so a ring that swings to one side only leaves the
        // other limit at 0 and fails.
        int lowest = 0, highest = 0;
        for (int f = 0; f < 40; f++) {
            site_ring_update();
            // The explicit int is needed: the variable is an s16 and the running limit an int, so
            // the type could not be deduced.
            lowest = std::min<int>(lowest, game_var<s16>(VAR_g_ring_wobble_angle));
            highest = std::max<int>(highest, game_var<s16>(VAR_g_ring_wobble_angle));
        }
        EXPECT_EQ(lowest, w.lowest);
        EXPECT_EQ(highest, w.highest);
    }
}

// The ripple's shift is a game variable a script may set to anything: as on the console,
// only its low five bits count, so 32 and INT32_MIN ripple as 0 does.
TEST_F(SiteAnimations, TheRipplesShiftTakesItsLowFiveBits)
{
    // Filled in the first pass, with shift 0; the passes for 32 and INT32_MIN are compared with
    // it. Both have their low five bits clear.
    std::vector<u8> expected;
    for (const s32 shift : {0, 32, INT32_MIN}) {
        SCOPED_TRACE(shift);
        SetUp();
        ring_ripple_mode() = 0;
        game_var<s32>(VAR_g_ring_wave_shift) = shift;
        site_ring_update();
        // Put back before the copy, or the variable itself would make the arenas differ even when
        // the ripples are equal.
        game_var<s32>(VAR_g_ring_wave_shift) = 0;
        const std::vector<u8> arena(g_arena, g_arena + kArenaSize);
        if (expected.empty())
            expected = arena;
        else
            EXPECT_TRUE(arena == expected);
    }
}

TEST_F(SiteAnimations, IdleMorphWaitsForQuiet)
{
    // The first case is quiet in all three respects; each of the others breaks exactly one of
    // them, so every condition is shown to hold the morph back by itself.
    struct Quiet {
        s32 morph, move, action;
        bool starts;
    } cases[] = {{0, 0, 0, true}, {1, 0, 0, false}, {0, 5, 0, false}, {0, 0, 12, false}};
    // A seed whose first draw has bit 12 or 13 set.
    s32 seed = 0;
    for (;; seed++) {
        // Finds the seed by trying from 0. The same seed is set again right before each ring
        // update, so the ring's first draw is the one tested here.
        game_srand(seed);
        if (game_rand() & 0x3000)
            break;
    }
    ScopedOverride morph(GFN_site_ring_morph_start, morph_spy);
    for (const Quiet& q : cases) {
        SCOPED_TRACE(q.morph * 100 + q.move * 10 + q.action);
        g_events.clear();
        interp_steps_left() = 0;
        morph_mode() = q.morph;
        ring_move_state() = q.move;
        site_action() = q.action;
        // Exactly 3600 blanks ago, the first moment the morph is due; the check after the loop
        // uses 3599 and gets nothing.
        game_var<s32>(VAR_g_ring_idle_morph_time) = game_var<s32>(VAR_g_vsync_counter) - 3600;
        game_srand(seed);
        site_ring_update();
        EXPECT_EQ(events_of("morph") == "morph4/20@0", q.starts) << events_of("morph");
        // The timer starts over in all four cases. A ring that was busy when the time came does
        // not morph as soon as it is quiet but waits another 3600 blanks.
        EXPECT_EQ(game_var<s32>(VAR_g_ring_idle_morph_time), game_var<s32>(VAR_g_vsync_counter));
    }
    // Before an hour's minute of blanks has passed nothing is drawn.
    g_events.clear();
    // All three conditions are quiet again, so only the time can hold the morph back.
    morph_mode() = kMorphNone;
    ring_move_state() = kRingMoveRest;
    site_action() = 0;
    game_var<s32>(VAR_g_ring_idle_morph_time) = game_var<s32>(VAR_g_vsync_counter) - 3599;
    site_ring_update();
    EXPECT_EQ(events_of("morph"), "");
}

// The 53 calls are 51 frames and two more, and the sound falls on the very last of them.
TEST_F(SiteAnimations, RingBurstEndsAtFrameFiftyOneWithItsSound)
{
    EXPECT_EQ(run_request(27, 80), 53);
    EXPECT_EQ(events_of("sfx"), "sfx23@53");
    EXPECT_EQ(ring_move_state(), kRingMoveSettleUp) << "the ring starts again";
    EXPECT_EQ(game_var<s32>(VAR_g_ring_burst_stage), 0);
}

// A negative depth gives 15 frames, zero and above give 20; each count of calls is two higher.
TEST_F(SiteAnimations, OrbFliesFifteenOrTwentyFrames)
{
    struct Flight {
        s32 depth;
        int calls;
    } flights[] = {{-5, 17}, {0, 22}, {300, 22}};
    for (const Flight& f : flights) {
        SCOPED_TRACE(f.depth);
        SetUp();
        ScopedOverride orb(GFN_site_orb_update, quiet);
        s16* pos = game_ptr<s16>(VAR_g_orb_pos);
        pos[0] = 40, pos[1] = 20;
        // The depth is a 32-bit value lying over the third and fourth s16 of the position, hence
        // the copy by bytes.
        std::memcpy(pos + 2, &f.depth, 4);
        EXPECT_EQ(run_request(28, 40), f.calls);
        // The step in x divides the way to x 160 by the frames: 120 / 15 = 8 for depth -5 and 120
        // / 20 = 6 for the others.
        EXPECT_EQ(game_var<s16>(VAR_g_orb_fly_dx), (160 - 40) / (f.calls - 2));
    }
}

} // namespace
