// The graphics core's lights, fog and colour-table fades: preset choice by camera view,
// the two-step light fade and its one-light rule, fog parameters, and colour tables in
// VRAM faded toward another picture's or toward black, a step a call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/picture_bytes.h"
#include "tests/support/console_buffer.h"

using namespace gametest;

namespace {

// The lights are reached through console memory on each call, so what is read here is what the
// game's own routines last wrote.
GsF_LIGHT* flat_lights() { return game_ptr<GsF_LIGHT>(VAR_g_flat_lights); }
s16 fade_active() { return game_var<s16>(VAR_g_light_fade_active); }
s16 clut_busy() { return game_var<s16>(VAR_g_clut_fade_busy); }

// The direction is the same for all these lights; the fade tests vary just the colour.
GsF_LIGHT light(int r, int g, int b) { return GsF_LIGHT {0, 0, 4096, u8(r), u8(g), u8(b)}; }

// The colour the library holds for light k, channel c (0 r, 1 g, 2 b), in 4096ths.
int library_colour(int k, int c) { return GsGetLightColour()->m[c][k]; }

class Lights : public testing::Test {
protected:
    // A fade left running would make light_fade_start refuse another light, and
    // OnlyTheFadingLightMayStartAgain ends with one running, so the flag is cleared here. The
    // lights start black, which fixes the first steps the tests expect.
    void SetUp() override
    {
        game_var<s16>(VAR_g_light_fade_active) = 0;
        for (int k = 0; k < 3; k++)
            flat_lights()[k] = light(0, 0, 0);
    }
};

TEST_F(Lights, PresetFollowsTheCameraView)
{
    // The test fills both presets itself with values that differ in every light, so a copy from
    // the wrong preset or in the wrong order shows.
    GsF_LIGHT* normal = game_ptr<GsF_LIGHT>(VAR_g_light_preset_default);
    GsF_LIGHT* alt = game_ptr<GsF_LIGHT>(VAR_g_light_preset_alt);
    for (int k = 0; k < 3; k++) {
        normal[k] = GsF_LIGHT {100 * (k + 1), 0, 1000, u8(10 + k), 20, 30};
        alt[k] = GsF_LIGHT {0, -100 * (k + 1), 1000, u8(200 + k), 210, 220};
    }
    // Views 2 and 4 take the alternative preset; 1, 3 and 7 take the default one.
    for (s32 view : {1, 2, 3, 4, 7}) {
        SCOPED_TRACE(view);
        game_var<s32>(VAR_g_camera_view) = view;
        light_apply_preset();
        const GsF_LIGHT* want = view == 2 || view == 4 ? alt : normal;
        for (int k = 0; k < 3; k++) {
            // The 15 bytes are the three direction words (12) and r, g, b (3). The padding byte
            // that rounds the struct up to 16 is left out, since its value means nothing.
            EXPECT_EQ(std::memcmp(&flat_lights()[k], &want[k], 15), 0) << k;
            // The library holds colours as shares of 4096, rounded down: red 10 becomes 40960 /
            // 255 = 160, red 200 becomes 3212.
            EXPECT_EQ(library_colour(k, 0), want[k].r * 4096 / 255) << "the library has light " << k;
        }
    }
}

// Each step moves every channel of the fading light 2 toward the target, the last single
// step at once; the fade ends in the step that reaches the target.
TEST_F(Lights, FadeStepsTwoAtATime)
{
    // The channels arrive independently, and the slowest one sets the length of the fade. From
    // (254, 0, 3) to (255, 1, 0), red and green need one step of 1, while blue goes 3, 1, 0, so
    // the fade takes two steps.
    struct Case {
        GsF_LIGHT from, to;
        std::vector<std::vector<int>> steps; // r, g, b after each step
    } cases[] = {
        {light(10, 0, 0), light(15, 0, 0), {{12, 0, 0}, {14, 0, 0}, {15, 0, 0}}},
        {light(15, 9, 0), light(10, 4, 0), {{13, 7, 0}, {11, 5, 0}, {10, 4, 0}}},
        {light(7, 7, 7), light(7, 7, 7), {{7, 7, 7}}},
        {light(0, 255, 100), light(4, 251, 101), {{2, 253, 101}, {4, 251, 101}}},
        {light(254, 0, 3), light(255, 1, 0), {{255, 1, 1}, {255, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from.r) << "," << int(c.from.g) << "," << int(c.from.b));
        // A fade starts from whatever colour the light holds at that moment, so the start colour
        // is written straight into light 1.
        flat_lights()[1] = c.from;
        // The game keeps the address of the target, not a copy, so this buffer has to outlive all
        // the steps of its fade.
        vorl_test::ConsoleBuffers memory;
        ASSERT_EQ(light_fade_start(1, memory.copy(&c.to, 1)), 0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            // The flag must be up even when both colours are equal at the start: such a fade still
            // takes one step, and that step ends it.
            EXPECT_EQ(fade_active(), 1) << "before step " << i + 1;
            light_fade_step();
            const GsF_LIGHT& l = flat_lights()[1];
            EXPECT_EQ((std::vector<int> {l.r, l.g, l.b}), c.steps[i]) << "step " << i + 1;
            EXPECT_EQ(library_colour(1, 0), l.r * 4096 / 255);
        }
        EXPECT_EQ(fade_active(), 0) << "ends in the step that reaches the target";
        light_fade_step();
        EXPECT_EQ(flat_lights()[1].r, c.to.r) << "a step after the end changes nothing";
    }
}

TEST_F(Lights, OnlyTheFadingLightMayStartAgain)
{
    vorl_test::ConsoleBuffers memory;
    // The targets lie in console memory and stay there for the whole test, since
    // g_light_fade_target points at one of them between steps.
    GsF_LIGHT* const lights = memory.take<GsF_LIGHT>(3);
    GsF_LIGHT &first = lights[0], &second = lights[1], &other = lights[2];
    first = light(40, 40, 40);
    second = light(90, 0, 0);
    other = light(1, 2, 3);
    ASSERT_EQ(light_fade_start(1, &first), 0);
    // From black toward (40, 40, 40), so red, green and blue of light 1 are all 2 after this step.
    light_fade_step();
    EXPECT_EQ(flat_lights()[1].r, 2);
    EXPECT_EQ(light_fade_start(1, &second), 0) << "the same light restarts toward the new target";
    EXPECT_EQ(light_fade_start(2, &other), 1) << "another light waits";
    EXPECT_EQ(light_fade_start(3, &other), 1) << "there is no fourth light";
    // The two refused starts must leave the running fade's target and index as the restart set
    // them.
    EXPECT_EQ(g_light_fade_target, &second);
    EXPECT_EQ(game_var<s32>(VAR_g_light_fade_index), 1);
    light_fade_step();
    // The restart goes on from the present colour rather than from black: red rises from 2 to 4
    // toward 90, and green falls from 2 back to 0.
    EXPECT_EQ((std::vector<int> {flat_lights()[1].r, flat_lights()[1].g}), (std::vector<int> {4, 0}));
    EXPECT_EQ(flat_lights()[2].r, 0) << "the refused light is untouched";
    while (fade_active())
        light_fade_step();
    EXPECT_EQ(flat_lights()[1].r, 90);
    EXPECT_EQ(light_fade_start(2, &other), 0) << "free again once the fade has ended";
}

TEST(Fog, EnableSetsTheParametersAndTheLightMode)
{
    // The light mode is set to 0 first, so that the 1 read below can come from fog_enable alone.
    GsSetLightMode(0);
    fog_enable(10, 20, 30, -2500);
    const GsFOGPARAM& fog = game_var<GsFOGPARAM>(VAR_g_fog_param);
    // The last argument goes into dqa as it is; dqb is a fixed value that the caller does not
    // choose.
    EXPECT_EQ(fog.dqa, -2500);
    EXPECT_EQ(fog.dqb, 0x1400000);
    EXPECT_EQ((std::vector<int> {fog.rfc, fog.gfc, fog.bfc}), (std::vector<int> {10, 20, 30}));
    EXPECT_EQ(GsGetLightMode(), 1);
    fog_disable();
    EXPECT_EQ(GsGetLightMode(), 0);
}

// ---- Colour tables ----

using Bytes = std::vector<u8>;

// Reads a rectangle back row by row, so entry x of a one-row colour table is px[x]. The width is
// widened to size_t before the product.
std::vector<u16> vram(int x, int y, int w, int h)
{
    std::vector<u16> px(size_t(w) * h);
    RECT r = {s16(x), s16(y), s16(w), s16(h)};
    StoreImage(&r, px.data());
    return px;
}

// LoadImage reads w * h pixels from the vector, so px must hold at least that many.
void put_vram(int x, int y, int w, int h, const std::vector<u16>& px)
{
    RECT r = {s16(x), s16(y), s16(w), s16(h)};
    LoadImage(&r, px.data());
}

// Red takes the low five bits, green the next five, blue the five above, and stp is bit 15:
// rgb5(5, 6, 7, 1) is 0x9CC5. Nothing is masked, so a channel above 31 would spill into its
// neighbour.
u16 rgb5(int r, int g, int b, int stp = 0) { return u16(r | g << 5 | b << 10 | stp << 15); }

// A picture with a colour table of the given colours at (cx, cy) and 4 x 2 pixels.
Bytes picture(u32 mode, int cx, int cy, const std::vector<u16>& colours)
{
    // Bit 3 of the mode word marks a TIM that carries a colour table; the low bits give the pixel
    // depth, 0 for 4-bit and 1 for 8-bit. The pixels go to (900, 300), clear of the rows around
    // 500 where the tables lie.
    return picture_bytes::tim(mode | 8, cx, cy, colours, 900, 300, 4, 2, std::vector<u16>(8, 0x1234));
}

// The pictures a test hands the game, in console memory as the game's own lie.
vorl_test::ConsoleBuffers g_pictures;

// A copy of the picture in console memory; each stays for the rest of the test.
u32* words(const Bytes& b) { return reinterpret_cast<u32*>(g_pictures.copy(b)); }

class ClutFade : public testing::Test {
protected:
    // The new ConsoleBuffers replaces the one with the last test's pictures. The busy flag starts
    // at 77, which is neither of the two values the fades leave (0 when done, 255 when not), so a
    // call that forgets to set it is noticed.
    void SetUp() override
    {
        g_pictures = vorl_test::ConsoleBuffers();
        game_var<s16>(VAR_g_clut_fade_busy) = 77;
    }
};

TEST_F(ClutFade, TowardAnotherTableStepsEachChannelAndTakesTheTargetsBit15)
{
    // Entry 0 has red going from 31 to 0 and green from 0 to 31, the widest distance five bits
    // allow. Bit 15 is set in all the start colours but alternates in the target, so both a kept
    // and a cleared bit are checked.
    std::vector<u16> from(16), to(16);
    for (int i = 0; i < 16; i++) {
        from[i] = rgb5(31 - i, i, 0, 1);
        to[i] = rgb5(i, 31, 2 * i, i & 1);
    }
    Bytes a = picture(0, 0, 500, from), b = picture(0, 16, 500, to);
    tim_upload(words(a));
    tim_upload(words(b));
    int calls = 0;
    std::vector<u16> before = vram(0, 500, 16, 1);
    // Each pass is compared with the table read after the pass before, so a single wrong step is
    // caught where it happens and not just in the final colours.
    do {
        tim_clut_fade_toward(words(a), words(b));
        ++calls;
        std::vector<u16> now = vram(0, 500, 16, 1);
        for (int i = 0; i < 16; i++) {
            for (int shift : {0, 5, 10}) {
                int was = before[i] >> shift & 31, is = now[i] >> shift & 31, goal = to[i] >> shift & 31;
                // The two comparisons add 1 below the goal, take 1 away above it and give 0 on it:
                // 31 toward 0 becomes 30.
                EXPECT_EQ(is, was + (was < goal) - (was > goal)) << "entry " << i << " shift " << shift;
            }
            EXPECT_EQ(now[i] & 0x8000, to[i] & 0x8000) << "bit 15 is the target's from the first step";
        }
        EXPECT_EQ(clut_busy(), now == to ? 0 : 255) << "call " << calls;
        // The limit of 40 lets a fade that never reports its end fail the count below instead of
        // looping for ever.
        before = now;
    } while (clut_busy() == 255 && calls < 40);
    EXPECT_EQ(calls, 31) << "the widest channel distance is 31";
    EXPECT_EQ(vram(0, 500, 16, 1), to);
    EXPECT_EQ(vram(16, 500, 16, 1), to) << "the target's table is only read";
}

TEST_F(ClutFade, EqualTablesAreDoneAtOnce)
{
    // With nothing to change, the first call must already report 0, overwriting the 77 from SetUp.
    std::vector<u16> colours(16, rgb5(5, 6, 7, 1));
    Bytes a = picture(0, 0, 501, colours), b = picture(0, 32, 501, colours);
    tim_upload(words(a));
    tim_upload(words(b));
    tim_clut_fade_toward(words(a), words(b));
    EXPECT_EQ(clut_busy(), 0);
    EXPECT_EQ(vram(0, 501, 16, 1), colours);
}

TEST_F(ClutFade, EightBitTablesFadeAllTheirColours)
{
    // Red runs up to 31 and has to reach 0, which takes 31 calls, while blue is at its goal of 3
    // after three. All 256 entries are compared, so a fade that stopped after 16 colours would
    // fail.
    std::vector<u16> from(256), to(256);
    for (int i = 0; i < 256; i++) {
        from[i] = rgb5(i % 32, 0, 0);
        to[i] = rgb5(0, 0, 3);
    }
    Bytes a = picture(1, 0, 502, from), b = picture(1, 256, 502, to);
    tim_upload(words(a));
    tim_upload(words(b));
    int calls = 0;
    while (calls < 40) {
        tim_clut_fade_toward(words(a), words(b));
        ++calls;
        if (clut_busy() == 0)
            break;
    }
    EXPECT_EQ(calls, 31);
    EXPECT_EQ(vram(0, 502, 256, 1), to);
}

TEST_F(ClutFade, OutDimsToBlackAndKeepsBit15)
{
    std::vector<u16> colours(16, 0);
    // Entry 0 needs three calls: its red goes 3, 2, 1, 0, and its blue is gone after the first.
    // Entry 5, at x = 48 + 5 = 53, is black after two.
    colours[0] = rgb5(3, 0, 1, 1);
    colours[5] = rgb5(0, 2, 0);
    Bytes t = picture(0, 48, 503, colours);
    tim_upload(words(t));
    tim_clut_fade_out(words(t));
    EXPECT_EQ(clut_busy(), 255);
    EXPECT_EQ(vram(48, 503, 1, 1)[0], rgb5(2, 0, 0, 1));
    tim_clut_fade_out(words(t));
    EXPECT_EQ(clut_busy(), 255) << "entry 0 is still red";
    EXPECT_EQ(vram(53, 503, 1, 1)[0], 0);
    tim_clut_fade_out(words(t));
    EXPECT_EQ(clut_busy(), 0) << "black after this step: done";
    std::vector<u16> black(16, 0);
    // Black keeps the entry's own bit 15, so the faded entry 0 is 0x8000 and not 0.
    black[0] = 0x8000;
    EXPECT_EQ(vram(48, 503, 16, 1), black);
}

TEST_F(ClutFade, PicturesWithoutATableOrWithAnOversizedOneAreLeftAlone)
{
    // A 16-bit picture: nothing to fade.
    Bytes plain = picture_bytes::tim(2, 0, 0, {}, 700, 300, 2, 1, {1, 2});
    tim_clut_fade_out(words(plain));
    // A picture without a colour table counts as a finished fade: the flag goes from 77 to 0, so a
    // caller waiting on it is not held up.
    EXPECT_EQ(clut_busy(), 0);
    // A table claiming 1024 colours would run past the 256-colour fade buffers.
    put_vram(0, 504, 16, 1, std::vector<u16>(16, rgb5(9, 9, 9)));
    // The data holds just 16 colours. The table's width and height lie at byte 16, after the
    // 8-byte header, the block length and the position; they are overwritten to claim 512 * 2 =
    // 1024 colours.
    Bytes big = picture(1, 0, 504, std::vector<u16>(16, 0));
    const s16 wide[2] = {512, 2};
    std::memcpy(big.data() + 16, wide, sizeof wide);
    Bytes small = picture(0, 16, 504, std::vector<u16>(16, 0));
    // The target buffer holds 256 colours of 2 bytes, so byte 512 is the first one past it; the 64
    // bytes from there are kept for comparison.
    u8* after = game_ptr<u8>(VAR_g_clut_fade_target + 512);
    std::vector<u8> kept(after, after + 64);
    std::string out = stdout_of([&] {
        tim_clut_fade_toward(words(big), words(small));
        tim_clut_fade_out(words(big));
    });
    EXPECT_NE(out.find("too large to fade"), std::string::npos) << out;
    EXPECT_EQ(clut_busy(), 0);
    EXPECT_EQ(vram(0, 504, 16, 1), std::vector<u16>(16, rgb5(9, 9, 9)));
    EXPECT_EQ(std::vector<u8>(after, after + 64), kept) << "nothing written past the buffers";
}

TEST(TimUpload, ImageAndTableLandAtTheirRectanglesAndPicturesPastMemoryAreRefused)
{
    RECT area = {600, 100, 16, 2}; // where earlier tests may have drawn
    ClearImage(&area, 0, 0, 0);
    std::vector<u16> colours = {0x8001, 0x7FFF, 0x1234, 0x4321};
    std::vector<u16> pixels = {1, 2, 3, 4, 5, 6};
    Bytes t = picture_bytes::tim(8 | 1, 40, 505, colours, 600, 100, 3, 2, pixels);
    // This test does not use the ClutFade fixture, so it sets up the buffers that words() copies
    // into by itself.
    g_pictures = vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack);
    tim_upload(words(t));
    EXPECT_EQ(vram(40, 505, 4, 1), colours);
    EXPECT_EQ(vram(600, 100, 3, 2), pixels);

    // The same picture at the very end of console memory, its pixels cut off; its
    // rectangle starts clear, whatever drew there before.
    put_vram(610, 100, 3, 2, std::vector<u16>(6, 0));
    Bytes cut = picture_bytes::tim(2, 0, 0, {}, 610, 100, 3, 2, {7, 7, 7, 7, 7, 7});
    // The last 4 bytes, two of the six pixels, are left off, and what remains is placed so that it
    // ends exactly where the arena ends. The header still announces all six, so an upload would
    // read 4 bytes past the arena.
    const size_t keep = cut.size() - 4;
    u8* at = g_arena + kArenaSize - keep;
    std::memcpy(at, cut.data(), keep);
    std::string out = stdout_of([&] { tim_upload(reinterpret_cast<u32*>(at)); });
    EXPECT_NE(out.find("not uploaded"), std::string::npos) << out;
    // The refusal is for the whole picture: the four pixels that are present are not uploaded
    // either.
    EXPECT_EQ(vram(610, 100, 3, 2), std::vector<u16>(6, 0));
    std::memset(at, 0, keep);
    // Whole, it uploads.
    std::memcpy(g_arena + kArenaSize - cut.size(), cut.data(), cut.size());
    // The whole picture starts 4 bytes lower, so its last byte is the arena's last byte, which is
    // still allowed.
    tim_upload(reinterpret_cast<u32*>(g_arena + kArenaSize - cut.size()));
    EXPECT_EQ(vram(610, 100, 3, 2), std::vector<u16>(6, 7));
    std::memset(g_arena + kArenaSize - cut.size(), 0, cut.size());
}

} // namespace
