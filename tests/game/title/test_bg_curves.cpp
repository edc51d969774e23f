// The title's background curves: the points a step stores (the loop's formula with
// arithmetic shifts), the ring's wrap, the trails and their fading blue sorted each
// update, the heap given back, a heap too small for them, and the linear lookup beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/title/bg_curves.h"
#include "game/system/random.h"
#include "tests/game/screen_fixture.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files"});
    return d;
}

struct Control {
    s32 c0, c1, c2, c3;
};

Control& control(int i) { return game_ptr<Control>(VAR_g_bg_curve_ctrl)[i]; }
u16& at16(u32 var, int i) { return game_ptr<u16>(var)[i]; }
u16& origin(int i, int axis) { return game_ptr<u16>(VAR_g_bg_curve_origin)[2 * i + axis]; }

// The lines sorted into the 2D table, with their end points and blues.
struct Line {
    int x0, y0, x1, y1, b0, b1;
};

std::vector<Line> sorted_lines()
{
    std::vector<Line> out;
    for (const Packet& p : ot_packets(ot_2d())) {
        EXPECT_EQ(p.entry, 4);
        EXPECT_EQ(p.code() & 0xFC, 0x50u) << "a Gouraud line";
        out.push_back({p.x(1), p.y(1), p.x(3), p.y(3), static_cast<int>(p.words[0] >> 16 & 0xFF),
                       static_cast<int>(p.words[2] >> 16 & 0xFF)});
    }
    return out;
}

class BgCurves : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(disc().error.empty()) << disc().error;
        init_game_heap();
        load_values(disc());
        gfx_init();
    }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }
};

TEST_F(BgCurves, StepStoresTheLoopPointWithArithmeticShifts)
{
    struct Case {
        u16 t;
        Control c;
        int x, y;
    } cases[] = {
        {0, {300, 200, 400, -300}, 150, 90}, // the loop starts at the origin
        {64, {-100, 200, 300, -50}, 187, 92}, // l 36, m 12
        {128, {-100, 7, 0, -9}, 137, 89}, // l = m = 32; -3200 >> 8 is -13, -64 >> 8 is -1
        {200, {479, 359, 479, -359}, 230, 125}, // l 9, m 34
    };
    s32 ring[512] = {};
    g_bg_curve_history[5] = ring;
    origin(5, 0) = 150;
    origin(5, 1) = 90;
    for (const Case& c : cases) {
        control(5) = c.c;
        at16(VAR_g_bg_curve_t, 5) = c.t;
        at16(VAR_g_bg_curve_head, 5) = 7;
        at16(VAR_g_bg_curve_len, 5) = 7;
        bg_curve_step(5);
        EXPECT_EQ(ring[14], c.x) << "t " << c.t;
        EXPECT_EQ(ring[15], c.y) << "t " << c.t;
        EXPECT_EQ(at16(VAR_g_bg_curve_head, 5), 8);
        EXPECT_EQ(at16(VAR_g_bg_curve_len, 5), 8);
    }
    // The ring wraps at 256 points and keeps at most 255.
    at16(VAR_g_bg_curve_head, 5) = 255;
    at16(VAR_g_bg_curve_len, 5) = 254;
    bg_curve_step(5);
    EXPECT_EQ(at16(VAR_g_bg_curve_head, 5), 0);
    EXPECT_EQ(at16(VAR_g_bg_curve_len, 5), 255);
    bg_curve_step(5);
    EXPECT_EQ(at16(VAR_g_bg_curve_head, 5), 1);
    EXPECT_EQ(at16(VAR_g_bg_curve_len, 5), 255);
    g_bg_curve_history[5] = nullptr;
}

TEST_F(BgCurves, TrailsGrowToOneHundredTwentySevenFadingSegments)
{
    const int before = heap_blocks_in_use();
    game_srand(1234);
    bg_curves_init();
    EXPECT_EQ(heap_blocks_in_use(), before + 33);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(at16(VAR_g_bg_curve_t, i), 16 * i);
        EXPECT_EQ(at16(VAR_g_bg_curve_mirror, i), i & 1);
        EXPECT_GE(origin(i, 0), 150);
        EXPECT_LT(origin(i, 0), 170);
        EXPECT_GE(origin(i, 1), 90);
        EXPECT_LT(origin(i, 1), 110);
        EXPECT_LE(control(i).c3, 0);
        EXPECT_EQ(control(i).c0 <= 0, (i & 1) == 1 || control(i).c0 == 0) << i;
    }

    new_frame();
    bg_curves_update();
    // Curve 0 starts at parameter 0: new offsets, mirrored, before its first step.
    EXPECT_EQ(at16(VAR_g_bg_curve_mirror, 0), 1);
    EXPECT_LE(control(0).c0, 0);
    EXPECT_EQ(g_bg_curve_history[0][0], origin(0, 0));
    EXPECT_EQ(g_bg_curve_history[0][1], origin(0, 1));
    std::vector<Line> lines = sorted_lines();
    ASSERT_EQ(lines.size(), 16u * 3);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(at16(VAR_g_bg_curve_len, i), 4);
        EXPECT_EQ(at16(VAR_g_bg_curve_t, i), (16 * i + 4) & 255);
    }
    // Lines sorted at one entry are drawn last-sorted first: curve 15's segments 2, 1, 0
    // lead. Its newest segment runs from the point before the newest to the newest.
    const Line& newest = lines[2];
    EXPECT_EQ(newest.x1, g_bg_curve_history[15][2 * 3]);
    EXPECT_EQ(newest.y1, g_bg_curve_history[15][2 * 3 + 1]);
    EXPECT_EQ(newest.x0, g_bg_curve_history[15][2 * 2]);

    for (int u = 2; u <= 32; u++) {
        new_frame();
        bg_curves_update();
    }
    lines = sorted_lines();
    ASSERT_EQ(lines.size(), 16u * 127);
    // Sorting at one entry puts the last sorted first: curve 15's segment 126 to segment 0.
    const Line& oldest = lines[0];
    const Line& front = lines[126];
    EXPECT_EQ(oldest.b0, 1);
    EXPECT_EQ(oldest.b1, 0);
    EXPECT_EQ(front.b0, 100);
    EXPECT_EQ(front.b1, 99);
    EXPECT_EQ(heap_blocks_in_use(), before + 33) << "a frame allocates nothing";

    bg_curves_free();
    EXPECT_EQ(heap_blocks_in_use(), before);
}

TEST_F(BgCurves, WithoutHeapRoomTheyAreSaidAndLeftOut)
{
    heap_init(heap_area(), 0x5000);
    const std::string out = stdout_of([] {
        bg_curves_init();
        new_frame();
        bg_curves_update();
        bg_curves_free();
    });
    EXPECT_NE(out.find("no heap room for all of the title's background curves"), std::string::npos) << out;
    EXPECT_EQ(heap_blocks_in_use(), 0);
}

TEST(CurveLookup, PiecewiseLinearTable)
{
    const LookupPoint three[] = {{10, 100}, {20, 200}, {40, -5}};
    const LookupPoint odd[] = {{0, 0}, {10, std::numeric_limits<float>::quiet_NaN()}, {20, 1e20f}};
    struct Case {
        const LookupPoint* points;
        u32 count;
        u32 x;
        s32 y;
    } cases[] = {
        {three, 1, 15, 0}, // one point: 0
        {three, 3, 0, 100}, // before the first: its y
        {three, 3, 10, 100},
        {three, 3, 15, 150},
        {three, 3, 20, 200}, // on an inner point: the segment that starts there
        {three, 3, 39, 5}, // 0.05 * 200 + 0.95 * -5 = 5.25, truncated
        {three, 3, 38, 15},
        {three, 3, 40, -5},
        {three, 3, 4000000000u, -5},
        {odd, 3, 15, 0}, // not a number: 0
        {odd, 3, 25, std::numeric_limits<s32>::max()}, // past s32: its end
    };
    for (const Case& c : cases)
        EXPECT_EQ(curve_lookup_linear(c.x, c.points, c.count), c.y) << "x " << c.x << " count " << c.count;
    EXPECT_EQ(curve_lookup_linear(7, nullptr, 3), 0);
}

} // namespace
