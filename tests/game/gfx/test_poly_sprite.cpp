// Polygon sprites: the packet each rule fills (code, texture corners with their mirrors
// and 8-bit wrap, screen corners), the turned rule against the flat one, a quarter turn,
// the perspective of a turn about the vertical axis against a floating-point model, the
// GTE matrix left as it was, and the packet sorted at its position.
#include <gtest/gtest.h>

#include <string>

#include <cmath>
#include <cstring>

#include "console/geom/geom.h"
#include "game/gfx/poly_sprite.h"
#include "tests/console/gs/gs_test_kit.h"

namespace {

struct Corners {
    int x[4], y[4], u[4], v[4];
};

template <typename T> T at(const PolySprite& s, int offset)
{
    T v;
    std::memcpy(&v, s.packet + offset, sizeof v);
    return v;
}

Corners corners_of(const PolySprite& s)
{
    static constexpr int kXy[4] = {16, 24, 32, 40}, kUv[4] = {20, 28, 36, 44};
    Corners c {};
    for (int k = 0; k < 4; k++) {
        c.x[k] = at<s16>(s, kXy[k]);
        c.y[k] = at<s16>(s, kXy[k] + 2);
        c.u[k] = s.packet[kUv[k]];
        c.v[k] = s.packet[kUv[k] + 1];
    }
    return c;
}

PolySprite sprite(u32 attribute, int x, int y, int w, int h, int u, int v)
{
    PolySprite s {};
    s.attribute = attribute;
    s.x = static_cast<s16>(x);
    s.y = static_cast<s16>(y);
    s.w = static_cast<u16>(w);
    s.h = static_cast<u16>(h);
    s.u = static_cast<u8>(u);
    s.v = static_cast<u8>(v);
    s.tpage = 0x1A;
    s.clut = 0x78C1;
    s.r = 10;
    s.g = 20;
    s.b = 30;
    s.scalex = s.scaley = 4096;
    return s;
}

class PolySprites : public ::testing::Test {
protected:
    void SetUp() override { gs_test_reset(); }
    TestOt ot_ {4};
};

TEST_F(PolySprites, FlatRuleFillsCodeCornersAndMirroredTexture)
{
    struct Case {
        const char* what;
        u32 attribute;
        int u, v, w, h;
        unsigned code;
        int u0, u1, v0, v2;
    } cases[] = {
        {"plain", 0, 8, 16, 32, 24, 0x2C, 8, 39, 16, 39},
        {"semi-transparent, mirrored left to right", 0x40800000, 8, 16, 32, 24, 0x2E, 39, 8, 16, 39},
        {"upside down", 0x400000, 8, 16, 32, 24, 0x2C, 8, 39, 39, 16},
        {"both mirrors", 0xC00000, 0, 0, 4, 2, 0x2C, 3, 0, 1, 0},
        {"u wraps at 256", 0, 240, 250, 32, 10, 0x2C, 240, 15, 250, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolySprite s = sprite(c.attribute, -5, 100, c.w, c.h, c.u, c.v);
        sprite_sort_poly(&s, &ot_.ot, 3);
        EXPECT_EQ(at<u16>(s, 8), 9);
        EXPECT_EQ(s.packet[15], c.code);
        EXPECT_EQ(s.packet[12], 10);
        EXPECT_EQ(s.packet[14], 30);
        EXPECT_EQ(at<u16>(s, 22), 0x78C1);
        EXPECT_EQ(at<u16>(s, 30), 0x1A);
        const Corners k = corners_of(s);
        EXPECT_EQ(k.u[0], c.u0);
        EXPECT_EQ(k.u[2], c.u0);
        EXPECT_EQ(k.u[1], c.u1);
        EXPECT_EQ(k.u[3], c.u1);
        EXPECT_EQ(k.v[0], c.v0);
        EXPECT_EQ(k.v[1], c.v0);
        EXPECT_EQ(k.v[2], c.v2);
        EXPECT_EQ(k.v[3], c.v2);
        // One pixel more than the texels on each axis.
        EXPECT_EQ(k.x[0], -5);
        EXPECT_EQ(k.x[1], -5 + c.w);
        EXPECT_EQ(k.x[2], -5);
        EXPECT_EQ(k.y[2], 100 + c.h);
        EXPECT_EQ(k.y[3], 100 + c.h);
    }
    // The last one is sorted at its position, corners and all.
    ASSERT_EQ(ot_.drawn().size(), cases[0].code ? 5u : 0u);
    EXPECT_EQ(ot_.entry_of(ot_.drawn().back().packet), 3);
}

TEST_F(PolySprites, UnturnedRuleMatchesTheFlatOneForEvenSizesAndIsAPixelSmallerForOdd)
{
    for (auto [w, h] : {std::pair {32, 24}, {31, 24}, {32, 17}, {1, 1}, {0, 6}}) {
        SCOPED_TRACE(w * 100 + h);
        PolySprite flat = sprite(0x40000000, 50, 60, w, h, 4, 4), turned = flat;
        sprite_sort_poly(&flat, &ot_.ot, 0);
        sprite_sort_rotated(&turned, &ot_.ot, 0);
        const Corners f = corners_of(flat), t = corners_of(turned);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(t.x[k], f.x[k] - ((k & 1) ? w % 2 : 0)) << k;
            EXPECT_EQ(t.y[k], f.y[k] - ((k & 2) ? h % 2 : 0)) << k;
            EXPECT_EQ(t.u[k], f.u[k]);
            EXPECT_EQ(t.v[k], f.v[k]);
        }
        EXPECT_EQ(turned.packet[15], 0x2E);
    }
}

TEST_F(PolySprites, QuarterTurnAboutTheCentreSwapsTheExtents)
{
    PolySprite s = sprite(0, 100, 50, 40, 20, 0, 0);
    s.rotation = SVECTOR {0, 0, 1024, 0};
    sprite_sort_rotated(&s, &ot_.ot, 0);
    const Corners c = corners_of(s);
    // The corners stay the rectangle's, each moved a quarter turn on: the top-left one
    // to where the top-right or bottom-left one of the turned rectangle is.
    const int cx = 120, cy = 60;
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(std::abs(c.x[k] - cx), 10) << k;
        EXPECT_EQ(std::abs(c.y[k] - cy), 20) << k;
    }
    EXPECT_EQ(c.x[0], c.x[1]) << "the top edge is upright now";
    EXPECT_EQ(c.y[0], 2 * cy - c.y[1]);
    EXPECT_EQ(c.x[0], 2 * cx - c.x[3]) << "opposite corners stay opposite";
}

TEST_F(PolySprites, TurnAboutTheVerticalAxisIsSeenFrom350BeforeTheNearestEdge)
{
    // The large sprite turns far enough for the distance to show beyond the rounding.
    const struct {
        int w, h;
    } sizes[] = {{120, 80}, {480, 400}};
    for (const auto& size : sizes)
        for (int angle : {256, 512, 900, -700}) {
            SCOPED_TRACE(std::to_string(size.w) + " wide, angle " + std::to_string(angle));
            PolySprite s = sprite(0, 0, 0, size.w, size.h, 0, 0);
            s.rotation = SVECTOR {0, static_cast<s16>(angle), 0, 0};
            sprite_sort_rotated(&s, &ot_.ot, 0);
            const Corners c = corners_of(s);
            const double a = angle * 2 * M_PI / 4096, reach = std::abs(size.w / 2 * std::sin(a));
            const double d = 350 + reach, half = size.h / 2.0;
            const double near_half = half * d / 350, far_half = half * d / (350 + 2 * reach);
            const double left_half = (c.y[2] - c.y[0]) / 2.0, right_half = (c.y[3] - c.y[1]) / 2.0;
            EXPECT_NEAR(std::max(left_half, right_half), near_half, 1.5);
            EXPECT_NEAR(std::min(left_half, right_half), far_half, 1.5);
            // Each edge half a width from the centre, seen at its own depth.
            const double edge = size.w / 2 * std::abs(std::cos(a));
            EXPECT_NEAR(std::abs(c.x[1] - c.x[0]), edge * d / 350 + edge * d / (350 + 2 * reach), 2.5);
        }
}

// Any size, scale and turn a script leaves in a sprite: the console's 32-bit products
// wrap, so the corners are whatever they come to, and nothing overflows on the host.
TEST_F(PolySprites, ExtremeSizesAndScalesWrapAsTheConsoleDoes)
{
    const int sizes[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF};
    const s16 scales[] = {-32768, -4096, 0, 4096, 32767};
    const SVECTOR turns[] = {{0, 0, 0, 0}, {0, 1024, 0, 0}, {300, 200, 100, 0}, {-2048, -700, 2047, 0}};
    int sorted = 0;
    for (int w : sizes)
        for (s16 scale : scales)
            for (const SVECTOR& turn : turns) {
                SCOPED_TRACE(std::to_string(w) + " wide, scale " + std::to_string(scale) + ", turn " +
                             std::to_string(turn.vx) + " " + std::to_string(turn.vy) + " " + std::to_string(turn.vz));
                PolySprite s = sprite(0, -32768, 32767, w, 0xFFFF - w, 0, 0);
                s.scalex = scale;
                s.scaley = static_cast<s16>(-1 - scale);
                s.rotation = turn;
                sprite_sort_rotated(&s, &ot_.ot, 2);
                sorted++;
                EXPECT_EQ(s.packet[15], 0x2C);
                EXPECT_EQ(ot_.entry_of(ot_.drawn().back().packet), 2);
            }
    EXPECT_EQ(sorted, 5 * 5 * 4);
}

TEST_F(PolySprites, TheCallersMatrixIsLeftAsItWas)
{
    MATRIX m {};
    m.m[0][0] = 4096;
    m.m[1][1] = 2048;
    m.m[2][2] = 4096;
    m.m[0][2] = 700;
    SetRotMatrix(&m);
    const VECTOR in = {100, 100, 100, 0};
    VECTOR before, after;
    ApplyRotMatrixLV(&in, &before);
    PolySprite s = sprite(0, 10, 10, 16, 16, 0, 0);
    s.rotation = SVECTOR {300, 200, 100, 0};
    sprite_sort_rotated(&s, &ot_.ot, 1);
    ApplyRotMatrixLV(&in, &after);
    EXPECT_EQ(after.vx, before.vx);
    EXPECT_EQ(after.vy, before.vy);
    EXPECT_EQ(after.vz, before.vz);
    EXPECT_EQ(ot_.entry_of(ot_.drawn().back().packet), 1);
}

} // namespace
