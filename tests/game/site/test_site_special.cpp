// The special node scenes and the site change prompt, driven by scripted pad commands:
// what each returns, after how many frames, which sounds it plays and which pictures it
// loads where.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/core/vsync.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/screen_fixture.h"

using gametest::ScopedOverride;

namespace {

constexpr s16 kUp = 1, kUpLeft = 2, kDownLeft = 7, kDown = 6, kCircle = 17, kOther = 5;

std::vector<s16> g_script; // the command of each pad read; 0 past its end
size_t g_reads;
size_t g_read_limit;
int g_frames;
std::string g_sounds; // "sound@frame ..."
std::string g_loads; // "entry:x,y/cx,cy ..."

struct Stuck : std::runtime_error {
    Stuck() : std::runtime_error("the scene never ended") {}
};

void scripted_pad()
{
    if (g_reads >= g_read_limit)
        throw Stuck();
    game_var<s16>(VAR_g_pad_command) = g_reads < g_script.size() ? g_script[g_reads] : 0;
    g_reads++;
}

void counting_frame_begin()
{
    g_frames++;
    gfx_frame_begin_impl();
}

void recorded_sfx(s16 n)
{
    g_sounds += (g_sounds.empty() ? "" : " ") + std::to_string(n) + "@" + std::to_string(g_frames);
}

void recorded_load(s32 entry, s32 x, s32 y, s32 cx, s32 cy)
{
    g_loads += (g_loads.empty() ? "" : " ") + std::to_string(entry) + ":" + std::to_string(x) + "," +
        std::to_string(y) + "/" + std::to_string(cx) + "," + std::to_string(cy);
}

s32 text_of_width_100(char*, s32, s32, s32, s32) { return 100; }

class SpecialScenes : public testing::Test {
protected:
    void SetUp() override
    {
        ZazE_Sys_SetFastForward(1); // VSync waits for no vertical blank
        GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
        gametest::init_game_heap();
        std::memset(arena_at(0x800A5F10), 0, 8); // gate level, Dozavir parts, kind-7 level
        gfx_init();
        script({});
    }
    void TearDown() override { ZazE_Sys_SetFastForward(0); }

    static void script(std::vector<s16> commands, size_t limit = 3000)
    {
        g_script = std::move(commands);
        g_reads = 0;
        g_read_limit = limit;
        g_frames = 0;
        g_sounds.clear();
        g_loads.clear();
    }

    ScopedOverride pad_ {GFN_pad_read_command, scripted_pad};
    ScopedOverride frame_ {GFN_gfx_frame_begin, counting_frame_begin};
    ScopedOverride sfx_ {GFN_snd_play_sfx, recorded_sfx};
    ScopedOverride load_ {GFN_tim_load_file_at, recorded_load};
    ScopedOverride text_ {GFN_font_render_string, text_of_width_100};
    ScopedOverride end_frame_ {GFN_site_end_frame, gfx_frame_end};
};

// Fade in 33 frames, the choice, the progress row of 100 frames for the first answer, fade
// out 33 frames; the pad is read in the choice frames and once more after the scene.
TEST_F(SpecialScenes, KindSevenSceneReturnsTheConfirmedChoice)
{
    const struct {
        const char* what;
        std::vector<s16> commands;
        s32 result;
        int frames;
    } cases[] = {
        {"up, circle", {kUp, kCircle}, 1, 33 + 2 + 100 + 33},
        {"down, circle", {kDown, kCircle}, 0, 33 + 2 + 33},
        {"circle at once: the first answer", {kCircle}, 1, 33 + 1 + 100 + 33},
        {"down-left, nothing, up-left, down, circle", {kDownLeft, 0, kUpLeft, kDown, kCircle}, 0, 33 + 5 + 33},
        {"another command keeps the choice", {kDown, kOther, 0, kCircle}, 0, 33 + 4 + 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game_var<s16>(VAR_g_sskn_level) = 2;
        script(c.commands);
        EXPECT_EQ(sskn_scene_run(), c.result);
        EXPECT_EQ(g_frames, c.frames);
        EXPECT_EQ(g_reads, c.commands.size() + 1) << "the confirming press is read once more";
        EXPECT_EQ(g_loads, "10:320,0/320,193 11:384,0/320,194 12:448,0/320,195");
        EXPECT_EQ(game_var<s16>(VAR_g_sskn_level), 2) << "the site screen raises it, not the scene";
    }
}

TEST_F(SpecialScenes, SiteChangePromptStartsOnStayingAndOnlyCircleLeaves)
{
    const struct {
        const char* what;
        std::vector<s16> commands;
        s32 result;
        const char* sounds;
    } cases[] = {
        {"circle at once", {kCircle}, 0, "0@1"},
        {"down, circle", {kDown, kCircle}, 3, "1@1 0@2"},
        {"down, up, circle", {kDownLeft, kUp, kCircle}, 0, "1@1 1@2 0@3"},
        {"other commands and none keep the answer", {kDown, kOther, 0, 0, kCircle}, 3, "1@1 0@5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.commands);
        EXPECT_EQ(site_change_prompt_run(), c.result);
        EXPECT_EQ(g_frames, static_cast<int>(c.commands.size())) << "one pad read a frame";
        EXPECT_EQ(g_sounds, c.sounds);
        EXPECT_EQ(g_loads, "31:768,408/0,488");
    }
}

// The packets' x of the 2D table's entry `entry` in the last frame drawn.
std::set<int> sprite_xs(int entry)
{
    std::set<int> xs;
    for (const screentest::Packet& p : screentest::ot_packets(screentest::ot_2d()))
        if (p.entry == entry)
            xs.insert(p.x(1));
    return xs;
}

TEST_F(SpecialScenes, DozavirSceneShowsTheCollectedPartsUntilACommand)
{
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_dozavir_sprites);
    for (int k = 0; k < 15; k++) {
        sprites[k] = GsSPRITE {};
        sprites[k].x = static_cast<s16>(10 * k);
        sprites[k].w = sprites[k].h = 8;
    }
    const struct {
        s16 parts;
        std::set<int> shown; // sprites drawn
        const char* sounds;
    } cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 12, 13, 14}, ""},
        {0x08 | 0x20, {0, 1, 2, 3, 4, 5, 6, 11, 12, 13, 14}, ""},
        {0x01 | 0x02 | 0x04 | 0x10, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14}, ""},
        {63, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "30@0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        game_var<s16>(VAR_g_dozavir_parts) = c.parts;
        std::vector<s16> commands(50, 0);
        commands.push_back(kOther);
        script(commands);
        dozavir_scene_run();
        EXPECT_EQ(g_frames, 30 + 51) << "30 frames of the picture, then a read every frame";
        EXPECT_EQ(g_reads, 51u);
        EXPECT_EQ(g_sounds, c.sounds);
        std::set<int> xs;
        for (int k : c.shown)
            xs.insert(10 * k);
        EXPECT_EQ(sprite_xs(1), xs);
    }
    EXPECT_EQ(g_loads,
              "33:320,0/320,144 37:344,0/320,144 32:384,0/320,144 35:416,0/320,144 36:320,80/320,144 "
              "34:344,80/320,144 38:448,0/448,112 39:508,0/448,112 41:320,256/320,416 40:384,256/384,400");
    EXPECT_EQ(game_ptr<GsSPRITE>(VAR_g_dozavir_press_any)->x, 136 - 50) << "the text centred";
}

TEST_F(SpecialScenes, DozavirPromptBlinksThirtyFramesOnThirtyOff)
{
    GsSPRITE* prompt = game_ptr<GsSPRITE>(VAR_g_dozavir_press_any);
    *prompt = GsSPRITE {};
    prompt->w = 100;
    prompt->h = 16;
    for (int presses_after : {29, 30, 59, 60}) {
        SCOPED_TRACE(presses_after);
        std::vector<s16> commands(presses_after, 0);
        commands.push_back(kOther);
        script(commands);
        dozavir_scene_run();
        const bool shown = (presses_after / 30) % 2 == 0;
        EXPECT_EQ(sprite_xs(0).size(), shown ? 1u : 0u);
    }
}

// Frames of a gate scene from gate level 0 with every landing angle 0: 44 fragments placed
// every second frame (the last at frame 86) arrive four frames after their placing (89);
// frame 90 keeps the picture and starts the flyer, which lands after 60 frames of flight
// (149); frame 150 counts the gate and begins the last stage, whose first frame (151) a
// press ends.
constexpr int kGateFrames = 152;

void set_gate_angles(std::vector<s32> angles) { std::memcpy(arena_at(VAR_g_gate_level_angles), angles.data(), 16); }

TEST_F(SpecialScenes, GateIgnoresPressesUntilTheGateIsOpen)
{
    set_gate_angles({0, 0, 0, 0});
    script(std::vector<s16>(4000, kOther));
    ASSERT_NO_THROW(gate_scene_run());
    EXPECT_EQ(g_frames, kGateFrames) << "a press every frame ends it in the first frame it counts";
    EXPECT_EQ(game_var<s16>(VAR_g_gate_level), 1);
    EXPECT_EQ(g_sounds, "");
    EXPECT_EQ(g_loads, "25:448,256/320,329");
    EXPECT_EQ(game_ptr<GsSPRITE>(VAR_g_gate_sprites)[5].x, 160 - 50) << "the text centred";

    // Presses up to the last stage, then none for 25 frames: the scene waits for the next.
    game_var<s16>(VAR_g_gate_level) = 0;
    std::vector<s16> commands(kGateFrames - 1, kOther);
    commands.insert(commands.end(), 25, 0);
    commands.push_back(kCircle);
    script(commands);
    ASSERT_NO_THROW(gate_scene_run());
    EXPECT_EQ(g_frames, kGateFrames + 25);
}

TEST_F(SpecialScenes, GateFlyerLandsAtItsGatesAngleAndTheFourthGatePlaysItsSound)
{
    const struct {
        const char* what;
        s16 level;
        std::vector<s32> angles;
        int frames;
        s16 level_after;
        std::string sounds;
    } cases[] = {
        {"first gate", 0, {0, 0, 0, 0}, kGateFrames, 1, ""},
        // From the second gate the root turns 22 a frame from 0: sixteenth 13 begins at
        // 3328, reached in the frame the turn is 22 x 152 (frame 151), after the flight.
        {"second gate, at sixteenth 13", 1, {0, 13, 0, 0}, 154, 2, ""},
        // Sixteenth 0 again once the turn wraps: 22 x 187 = 4114 (frame 186).
        {"fourth gate, turn wraps to 0", 3, {0, 0, 0, 0}, 189, 4, "30@188"},
        // Past the last gate no flyer comes: the scene does not wait for one.
        {"entered past the last gate", 4, {0, 0, 0, 0}, 93, 4, "30@92"},
        {"a level patched far past the gates", 9, {0, 0, 0, 0}, 93, 9, "30@92"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game_var<s16>(VAR_g_gate_level) = c.level;
        set_gate_angles(c.angles);
        script(std::vector<s16>(4000, kOther));
        ASSERT_NO_THROW(gate_scene_run());
        EXPECT_EQ(g_frames, c.frames);
        EXPECT_EQ(game_var<s16>(VAR_g_gate_level), c.level_after);
        EXPECT_EQ(g_sounds, c.sounds);
        EXPECT_EQ(game_var<s16>(VAR_g_gate_fly_pending), 0);
    }
}

} // namespace
