// The site's 3D scene: the site screen's requests carried out frame by frame (how many
// updates until busy falls, where the cylinder ends, the exact angle a turn ends on, the
// sounds and ring moves on the way), the travel clamps, the node model slots and what the
// scene does with model and picture numbers from data.
#include <gtest/gtest.h>

#include "tests/game/site/site_test_scene.h"

using namespace sitetest;

namespace {

struct Case {
    const char* name;
    s16 request;
    s32 level, rotation, tilted_up, tilted_down; // before
    s16 sel_level, sel_col;
    int calls; // updates until busy is 0 again, -1 when never busy
    s32 level_after, rotation_after;
    const char* sounds;
};

TEST_F(SiteScene, RequestsRunTheirFramesAndEndWhereTheyShould)
{
    const Case cases[] = {
        {"turn left", 12, 3, 7, 0, 0, 0, 0, 37, 3, 0, "sfx11@12 sfx11@19 sfx11@26 sfx11@33"},
        {"turn right", 13, 3, 0, 0, 0, 0, 0, 38, 3, 7, "sfx11@12 sfx11@19 sfx11@26 sfx11@33"},
        // A rotation a script left at either end of 32 bits turns from its column.
        {"turn left from the largest rotation", 12, 3, INT32_MAX, 0, 0, 0, 0, 37, 3, 0,
         "sfx11@12 sfx11@19 sfx11@26 sfx11@33"},
        {"turn right from the smallest rotation", 13, 3, INT32_MIN, 0, 0, 0, 0, 38, 3, 7,
         "sfx11@12 sfx11@19 sfx11@26 sfx11@33"},
        {"level up", 15, 3, 2, 0, 0, 0, 0, 23, 4, 2, "sfx8@14 sfx9@16"},
        {"level up at the top", 15, 21, 2, 0, 0, 0, 0, -1, 21, 2, ""},
        {"level down", 16, 3, 2, 0, 0, 0, 0, 27, 2, 2, "sfx8@15 sfx9@17 sfx10@27"},
        {"level down at the bottom", 16, 0, 2, 0, 0, 0, 0, -1, 0, 2, ""},
        {"tilt up", 10, 0, 0, 0, 0, 0, 0, 4, 0, 0, ""},
        {"tilt up when up", 10, 0, 0, 1, 0, 0, 0, -1, 0, 0, ""},
        {"tilt down", 11, 0, 0, 0, 0, 0, 0, 4, 0, 0, ""},
        {"tilt down when down", 11, 0, 0, 0, 1, 0, 0, -1, 0, 0, ""},
        // 3 levels of 9 steps, one column of 25, the end, and the start.
        {"travel up and across", 22, 2, 0, 0, 0, 5, 9, 54, 5, 1, ""},
        {"travel down and back", 22, 5, 2, 0, 0, 2, 0, 81, 2, 0, ""},
        // Cells 8 and 16 stand for column 8: a full turn the positive way.
        {"travel a full turn", 22, 0, 0, 0, 0, 0, 8, 202, 0, 0, ""},
        {"travel beyond the site", 22, 0, 0, 0, 0, 40, 30, 366, 21, 7, ""},
        {"travel to a negative column", 22, 1, 3, 0, 0, 1, -5, 80, 1, 0, ""},
        {"jump up", 23, 2, 4, 0, 0, 6, 0, 23, 6, 4, "sfx8@14 sfx9@16"},
        {"jump down", 23, 6, 4, 0, 0, 1, 0, 27, 1, 4, "sfx8@15 sfx9@17 sfx10@26"},
        {"not a request", 14, 3, 2, 0, 0, 0, 0, -1, 3, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        site_level() = c.level;
        site_rotation() = c.rotation;
        site_root().rotation.vy = site_rotation_angle(c.rotation);
        game_var<s32>(VAR_g_site_tilted_up) = c.tilted_up;
        game_var<s32>(VAR_g_site_tilted_down) = c.tilted_down;
        game_var<s16>(VAR_g_site_sel_level) = c.sel_level;
        game_var<s16>(VAR_g_site_sel_col) = c.sel_col;
        g_events.clear();
        EXPECT_EQ(run_request(c.request, c.calls < 0 ? 40 : 2000), c.calls);
        EXPECT_EQ(site_level(), c.level_after);
        EXPECT_EQ(site_rotation(), c.rotation_after);
        EXPECT_EQ(events_of("sfx"), c.sounds);
        if (c.calls > 0) {
            EXPECT_EQ(site_request(), 0);
            EXPECT_EQ(site_action(), 0);
            // Whatever the frames' steps added up to, the turn ends on the table's angle.
            EXPECT_EQ(site_root().rotation.vy, site_rotation_angle(c.rotation_after));
            EXPECT_EQ(site_root().coord.coord.t[1], 900 * (c.level_after - c.level));
        } else {
            EXPECT_EQ(site_action(), 0);
            EXPECT_EQ(site_root().coord.coord.t[1], 0);
        }
    }
}

TEST_F(SiteScene, TravelClampsItsTargetToTheSite)
{
    game_var<s16>(VAR_g_site_sel_level) = 40;
    game_var<s16>(VAR_g_site_sel_col) = 30;
    site_request() = 22;
    site_scene_update();
    EXPECT_EQ(game_var<s16>(VAR_g_site_sel_level), 21);
    EXPECT_EQ(game_var<s16>(VAR_g_site_sel_col), 23);
    EXPECT_EQ(game_var<s32>(VAR_g_site_level_delta), 21);
    EXPECT_EQ(game_var<s32>(VAR_g_site_rotation_delta), 7);
    game_var<s16>(VAR_g_current_site) = 1; // 13 levels on site B
    game_var<s16>(VAR_g_site_sel_level) = -3;
    game_var<s16>(VAR_g_site_sel_col) = -9;
    site_request() = 23;
    site_action() = 0;
    site_busy() = 0;
    site_scene_update();
    EXPECT_EQ(game_var<s16>(VAR_g_site_sel_level), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_site_sel_col), 0);
}

TEST_F(SiteScene, TurnFramesStepByTruncatedDegreesFromTheTableAngle)
{
    site_rotation() = 2;
    const s16 start = site_rotation_angle(2);
    site_root().rotation.vy = start;
    site_request() = 12;
    std::vector<s16> seen;
    for (int i = 0; i < 36; i++) {
        site_scene_update();
        seen.push_back(site_root().rotation.vy);
    }
    // Ten frames of waiting after the start, then one step a frame.
    EXPECT_EQ(seen[10], start);
    s16 want = start;
    for (int k = 0; k < 25; k++) {
        want = static_cast<s16>(static_cast<s32>(want - 19.342222222222222));
        EXPECT_EQ(seen[11 + k], want) << k;
    }
    EXPECT_EQ(game_var<s32>(VAR_g_ring_move_state), kRingMoveTurnLeft);
    site_scene_update();
    EXPECT_EQ(site_root().rotation.vy, site_rotation_angle(3));
    EXPECT_EQ(game_var<s32>(VAR_g_ring_move_state), kRingMoveBackFromLeft);
}

TEST_F(SiteScene, TiltsTurnTheWorldAndMoveTheBackground)
{
    struct Tilt {
        s16 request;
        s32 up, down; // before
        s16 angle; // world root's turn about x after
        s32 offset, up_after, down_after;
    } tilts[] = {
        {10, 0, 0, -68, 42, 1, 0},
        {11, 0, 0, 68, -42, 0, 1},
        {10, 0, 1, -68, 42, 0, 0}, // levels a downward tilt
        {11, 1, 0, 68, -42, 0, 0},
    };
    for (const Tilt& t : tilts) {
        SetUp();
        SCOPED_TRACE(t.request * 100 + t.up * 10 + t.down);
        game_var<s32>(VAR_g_site_tilted_up) = t.up;
        game_var<s32>(VAR_g_site_tilted_down) = t.down;
        EXPECT_EQ(run_request(t.request), 4);
        EXPECT_EQ(site_world_root().rotation.vx, t.angle);
        EXPECT_EQ(game_var<s32>(VAR_g_site_tilt_offset_y), t.offset);
        EXPECT_EQ(game_var<s32>(VAR_g_site_tilted_up), t.up_after);
        EXPECT_EQ(game_var<s32>(VAR_g_site_tilted_down), t.down_after);
    }
}

TEST_F(SiteScene, LevelMovesMorphTheRingAndWriteTheLabels)
{
    site_level() = 4;
    ScopedOverride labels(GFN_site_set_level_label, label_spy);
    EXPECT_EQ(run_request(15), 23);
    EXPECT_EQ(events_of("morph"), "morph3/11@3 morph2/2@14 morph1/11@23");
    EXPECT_EQ(events_of("label"),
              std::string("label5@14 label5@15 label5@16 label5@17 label5@18 label5@19 "
                          "label5@20 label5@21 label5@22"));
    EXPECT_EQ(game_var<u8>(VAR_g_ring_land_sfx_pending), 1);
    EXPECT_EQ(game_var<s32>(VAR_g_ring_ripple_mode), 1);
    g_events.clear();
    EXPECT_EQ(run_request(16), 27);
    EXPECT_EQ(events_of("morph"), "morph3/12@15 morph1/12@27");
    // Twelve frames show the level below the new one; the last writes the one under it.
    EXPECT_EQ(events_of("label").substr(0, 9), "label4@15");
    const std::string written = events_of("label");
    EXPECT_EQ(written.substr(written.size() - 9), "label3@27");
    EXPECT_EQ(site_level(), 4);
}

TEST_F(SiteScene, NodeModelsTakeSlotsInOrderUpToTheCap)
{
    // The scene's build made the 96 models of levels 0 to 3.
    EXPECT_EQ(game_var<s32>(VAR_g_site_node_model_count), 96);
    EXPECT_EQ(site_cell_slot(site_cell(3, 23)), 95);
    for (int cell = 0; cell < 24; cell++)
        site_node_model_create(4, static_cast<u32>(cell));
    EXPECT_EQ(game_var<s32>(VAR_g_site_node_model_count), 97);
    EXPECT_EQ(site_cell_slot(site_cell(4, 0)), 96);
    for (int cell = 1; cell < 24; cell++)
        EXPECT_EQ(site_cell_slot(site_cell(4, cell)), -7) << cell;
    // Cells outside the site are ignored.
    game_var<s32>(VAR_g_site_node_model_count) = 0;
    site_node_model_create(22, 0);
    site_node_model_create(0, 24);
    EXPECT_EQ(game_var<s32>(VAR_g_site_node_model_count), 0);
}

TEST_F(SiteScene, NodeModelsStandAtTheirCellFacingOutAndHidden)
{
    game_var<s32>(VAR_g_site_node_model_count) = 0;
    site_node_model_create(2, 13); // row 1, column 5
    const GameModel& m = g_site_node_models[0];
    EXPECT_EQ(m.coord.coord.t[0], 130);
    EXPECT_EQ(m.coord.coord.t[1], -13 - 1800 + 100);
    EXPECT_EQ(m.coord.coord.t[2], 700);
    EXPECT_EQ(m.rotation.vy, 256 + 512 * 5);
    EXPECT_EQ(m.object.attribute, 0xD0000000u);
    EXPECT_EQ(m.coord.super, &site_root().coord);
    EXPECT_EQ(m.object_count, 1);
}

TEST_F(SiteScene, ModelAndPictureNumbersFromDataAreBounded)
{
    // An icon beyond the 16 and a missing model: the cells get models that draw nothing.
    set_cell(1, 4, 30, 200, -7);
    g_site_node_tmds[2] = nullptr;
    set_cell(1, 5, 31, 2, -7);
    game_var<s32>(VAR_g_site_node_model_count) = 0;
    site_node_model_create(1, 4);
    site_node_model_create(1, 5);
    EXPECT_EQ(g_site_node_models[0].object_count, 0);
    EXPECT_EQ(g_site_node_models[1].object_count, 0);
    // Slots from a patched grid address no model; the highlighted node's picture number
    // is checked too.
    set_cell(1, 6, 32, 300, 5000);
    set_cell(1, 7, 33, 1, -3);
    game_var<s16>(VAR_g_site_sel_level) = 1;
    game_var<s16>(VAR_g_site_sel_col) = 6;
    site_level() = 1;
    site_project_nodes();
    GameModel before[kSiteNodeModels];
    std::memcpy(before, g_site_node_models, sizeof before);
    site_draw_cursor_node();
    site_node_model_reload(1, 6);
    site_node_model_reload(1, 7);
    for (int cell : {6, 7}) {
        s16 xy[2];
        std::memcpy(xy, site_cell(1, cell) + 8, sizeof xy);
        EXPECT_EQ(xy[0], 0) << cell;
        EXPECT_EQ(xy[1], 0) << cell;
    }
    EXPECT_EQ(std::memcmp(before, g_site_node_models, sizeof before), 0);
}

TEST_F(SiteScene, DrawingShowsTheLevelsInViewAndTheMovingLevel)
{
    struct View {
        s32 level, action;
        int first_drawn, last_drawn; // levels whose node models show
    } views[] = {
        {0, 0, 0, 2}, {5, 0, 4, 6}, {21, 0, 19, 21}, {5, 16, 3, 6}, {5, 15, 4, 7}, {21, 15, 19, 21},
    };
    for (const View& v : views) {
        SetUp();
        SCOPED_TRACE(v.level * 100 + v.action);
        site_level() = v.level;
        site_action() = v.action;
        site_models_dirty() = 1;
        game_var<s16>(VAR_g_site_sel_level) = -1; // no cursor
        site_draw_node_map();
        EXPECT_EQ(site_models_dirty(), 0);
        for (int level = 0; level < 22; level++) {
            const u8* c = site_cell(level, 1); // a node
            const GameModel* m = site_cell_model(c);
            const bool drawn = level >= v.first_drawn && level <= v.last_drawn;
            if (drawn) {
                ASSERT_NE(m, nullptr) << level;
                EXPECT_EQ(m->object.attribute & kModelHidden, 0u) << level;
            }
        }
        const int levels_drawn = v.last_drawn - v.first_drawn + 1;
        EXPECT_EQ(game_var<s32>(VAR_g_site_node_model_count), 24 * levels_drawn);
    }
}

} // namespace
