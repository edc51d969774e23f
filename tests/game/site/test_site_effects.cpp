// The site's light effects and the two model sets other screens borrow: when bands and
// lane streaks show, how streaks move and start again, the ranges of their random speeds
// and lengths, the media player models' turn counters and the audio-node rings' collapse.
#include <gtest/gtest.h>

#include "tests/game/site/site_test_scene.h"

using namespace sitetest;

namespace {

// The replacement for the spin is a plain function that can hold no state of its own, so it counts
// here. Whoever uses the count clears it first.
int g_spins = 0;
void count_spin(s32) { ++g_spins; }

// Lays out four lanes with easily told ends, puts the camera low enough for lane streaks to show
// and then initialises the effects. A test that needs another view changes it afterwards.
class SiteEffects : public SiteSceneBase {
protected:
    void SetUp() override
    {
        SiteSceneBase::SetUp();
        s16* lanes = game_ptr<s16>(VAR_g_streak_lane_left0);
        // Lanes: end point, then start point (x, y, z, unused).
        const s16 lane[4][8] = {{-3000, 0, -3000, 0, 3000, 0, 3000, 0},
                                {3000, 0, -3000, 0, -3000, 0, 3000, 0},
                                {-3000, 0, -3000, 0, 2000, 0, 2000, 0},
                                {3000, 0, -3000, 0, -2000, 0, 2000, 0}};
        // Writes all four lanes through the address of the first left one; they lie one after
        // another, 16 bytes each.
        std::memcpy(lanes, lane, sizeof lane);
        g_view.vpy = -1000;
        g_view.vpz = 0;
        site_effects_init();
    }
};

TEST_F(SiteEffects, HighViewShowsNoLaneStreaksAndLanesSpawnOnce)
{
    // The limit lies between -2700 and -2699: y grows more negative with height, and at -2700 the
    // lanes stay unspawned however many updates run.
    g_view.vpy = -2700;
    camera_view() = 1;
    for (int i = 0; i < 3; i++)
        site_effects_update();
    EXPECT_EQ(game_var<u8>(VAR_g_streaks_ready), 0);
    g_view.vpy = -2699;
    site_effects_update();
    EXPECT_EQ(game_var<u8>(VAR_g_streaks_ready), 255);
    EXPECT_EQ(g_streaks[0].x, 3000) << "at its lane's start";
    EXPECT_EQ(g_streaks[8].x, -3000);
    // Moves both streaks off their starts. Had the next update spawned the lanes again, they would
    // be back at 3000 and -3000 instead of one step from 100.
    g_streaks[0].x = 100;
    g_streaks[8].x = 100;
    site_effects_update();
    EXPECT_EQ(g_streaks[0].x, 100 - g_streaks[0].speed) << "a left lane runs toward smaller x";
    EXPECT_EQ(g_streaks[8].x, 100 + g_streaks[8].speed) << "a right lane toward larger x";
}

TEST_F(SiteEffects, LaneStreaksStartAgainPastTheirEndKeepingTheirColour)
{
    site_streaks_spawn();
    Streak& s = g_streaks[1];
    // The left lane ends at x -3000, so this streak is 100 beyond it and the next update has to
    // send it back to 3000.
    s.x = -3100; // past the left lane's end
    // Copied out, because s refers to the live streak and would show the new values after the
    // update.
    const u8 colour[3] = {s.colour[0], s.colour[1], s.colour[2]};
    const s32 z = s.z;
    site_effects_update();
    EXPECT_EQ(s.x, 3000);
    EXPECT_EQ(s.z, z);
    EXPECT_EQ(std::memcmp(s.colour, colour, 3), 0);
    // A lane streak that starts again gets a speed from 200 to 1023, a lower range than the 500 to
    // 2047 given by the effects' initialisation.
    EXPECT_GE(s.speed, 200);
    EXPECT_LE(s.speed, 1023);
}

TEST_F(SiteEffects, IntroViewStepsOnlyVerticalStreaks)
{
    // From the lower view only streaks 32 to 81 move; from the higher one the rest up to 99 move
    // too. The check starts at 32, as the first 32 are the lane streaks, so a first of 0 covers no
    // extra streak.
    struct View {
        s32 vpy;
        int first, last; // streaks that move
    } views[] = {{-2000, 32, 81}, {-3000, 0, 99}};
    for (const View& v : views) {
        SCOPED_TRACE(v.vpy);
        SetUp();
        g_view.vpy = v.vpy;
        camera_view() = 4;
        game_var<u8>(VAR_g_streaks_ready) = 255; // lanes out of the way of the count
        s32 before[100];
        for (int i = 0; i < 100; i++)
            before[i] = g_streaks[i].y;
        // Keep the lanes still: their end lies where they are.
        for (int i = 0; i < 32; i++)
            g_streaks[i].end_x = g_streaks[i].x, g_streaks[i].start_x = g_streaks[i].x;
        site_effects_update();
        for (int i = 32; i < 100; i++) {
            const bool moves = i >= v.first && i <= v.last;
            EXPECT_EQ(g_streaks[i].y != before[i], moves) << i;
        }
    }
}

TEST_F(SiteEffects, RandomSpeedsAndLengthsAreMaskedThenRaised)
{
    // The speeds and lengths are random, so a single round could miss a value out of range; each
    // round draws a fresh set.
    for (int round = 0; round < 20; round++) {
        site_effects_init();
        for (const Streak& s : g_streaks) {
            EXPECT_GE(s.speed, 500);
            // The upper ends, 2047 and 4095, are the largest values of an 11-bit and a 12-bit
            // mask. The lower end is therefore a floor for small draws and not an offset: 500
            // added to 2047 would break the limit.
            EXPECT_LE(s.speed, 2047);
            EXPECT_GE(s.length, 2000);
            EXPECT_LE(s.length, 4095);
            // The streaks run from y 500 to y -20000, towards smaller y, which is upwards.
            EXPECT_EQ(s.y, 500);
            EXPECT_EQ(s.end_y, -20000);
        }
    }
}

TEST_F(SiteEffects, AudioRingsCollapseOnceAndThenDoNothing)
{
    TmdBuilder b;
    // 84 vertices of 8 bytes fill the 672 bytes of morph vertices compared at the end.
    for (int k = 0; k < 84; k++)
        b.vertex(100 + k, -50, 30 * k);
    const int n = b.normal(0, 0, -4096);
    // One quad over vertices 0 to 3. The other 80 belong to no face, yet the collapse has to move
    // them too.
    b.primitive(0x28, 0, {0x808080u, pair16(n, 0), pair16(1, 2), pair16(3, 0)});
    gfxtest::place_tmd(VAR_g_ring_models_outer_tmd, b.build());
    gfxtest::place_tmd(VAR_g_ring_models_center_tmd, b.build());
    game_var<s16>(VAR_g_ring_models_collapse_x) = 7;
    game_var<s16>(VAR_g_ring_models_collapse_y) = 8;
    game_var<s16>(VAR_g_ring_models_collapse_z) = 9;
    ring_models_init();
    int calls = 0;
    while (game_var<u8>(VAR_g_ring_models_done) != 255 && calls < 200) {
        ring_models_collapse();
        ++calls;
    }
    // 95 calls: runs of 31 and 61 with a single call before, between and after them. The cap of
    // 200 in the loop only stops a collapse that never ends.
    EXPECT_EQ(calls, 1 + 31 + 1 + 61 + 1);
    EXPECT_EQ(game_var<u8>(VAR_g_ring_models_state), 255);
    const u32* outer = g_models[1].object.tmd;
    ASSERT_NE(outer, nullptr);
    // Samples vertices 0, 20, 40, 60 and 80. Vertex 80 started at z 2400, so ending within 30 of 9
    // shows that it really travelled.
    for (int k = 0; k < 84; k += 20) {
        SVECTOR v;
        tmd_get_vertex(k, &v, outer);
        EXPECT_NEAR(v.vx, 7, 30) << k;
        EXPECT_NEAR(v.vz, 9, 30) << k;
    }
    EXPECT_NE(g_models[0].object.attribute & kModelHidden, 0u);
    EXPECT_NE(g_models[1].object.attribute & kModelHidden, 0u);
    g_spins = 0;
    // Replaced only now, after the collapse has ended, so that a spin in either of the two extra
    // calls is counted.
    ScopedOverride count(GFN_ring_models_spin, count_spin);
    std::vector<u8> before(arena_at(VAR_g_ring_models_morph_verts), arena_at(VAR_g_ring_models_morph_verts) + 672);
    ring_models_collapse();
    ring_models_collapse();
    EXPECT_EQ(g_spins, 0);
    EXPECT_EQ(game_var<u8>(VAR_g_ring_models_state), 255);
    EXPECT_EQ(std::memcmp(before.data(), arena_at(VAR_g_ring_models_morph_verts), 672), 0);
}

TEST_F(SiteEffects, PlayerModelsSpinOnlyTheHighlightedKind)
{
    struct Mode {
        s16 mode;
        s16 busy;
        // Of the 12 updates seven count towards the turn: 7 * 90 = 630 in mode 1 and 7 * 45 = 315
        // in mode 2. A busy text window turns mode 0 into the same result as mode 2. The 90 in the
        // first row is one frame's step, as the counter is reset every frame.
        s32 a, b; // turn counters after 2 frames at home (reset every frame when nothing is highlighted)
    } modes[] = {{0, 0, 90, 0}, {1, 0, 0, 7 * 90}, {2, 0, 0, 7 * 45}, {0, 1, 0, 7 * 45}};
    // Only model 3 is of kind 1, so in mode 0 it is the one whose rotation is checked.
    u8* kinds = game_ptr<u8>(VAR_g_movie_model_kinds);
    for (int i = 0; i < 8; i++)
        kinds[i] = i == 3 ? 1 : 0;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode * 10 + m.busy);
        game_var<s16>(VAR_g_text_window_busy) = m.busy;
        // Starts the counters over for each mode; otherwise the turns of the mode before would be
        // added in.
        movie_models_init();
        for (int f = 0; f < 12; f++)
            movie_models_update(m.mode);
        EXPECT_EQ(game_var<s32>(VAR_g_movie_model1_spin), m.a);
        EXPECT_EQ(game_var<s32>(VAR_g_movie_model0_spin), m.b);
        EXPECT_EQ(g_models[3].rotation.vy, m.mode == 0 && !m.busy ? 90 : 0);
    }
    // The last case leaves the window busy, and this variable is shared with the tests that
    // follow.
    game_var<s16>(VAR_g_text_window_busy) = 0;
}

} // namespace
