// Pixel tests of the OpenGL renderer: real frames drawn by Mesa and read back, with the
// expected pixels computed from the colour lookup, the blend equations and the
// primitives' outlines.
#include "gl_harness.h"
#include "recorder.h"

#include "console/core/core.h"
#include "base/log.h"
#include "console/gpu/gpu.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/renderer.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#ifndef GL_SUITE
// The suite name is a macro so that a build can compile these tests a second time under another
// name. The fixture class takes that name too, and so does the file written by the VRAM dump test.
#define GL_SUITE GlRenderer
#endif

namespace {

const Rgb kBlack = {0, 0, 0};

class GL_SUITE : public ::testing::Test {
protected:
    // Sets started_ only once the window and renderer are up. If gl_start fails, the ASSERT leaves
    // this function early and stop() then has nothing to take down.
    void start(int scale = 1)
    {
        std::string why;
        ASSERT_TRUE(gl_start(scale, &why)) << why;
        started_ = true;
        gl_reset();
    }
    // May be called twice. Tests that loop over scales or buffers call it themselves at the end of
    // each turn, and TearDown calls it again; the flag makes the second call do nothing.
    void stop()
    {
        if (started_)
            gl_stop();
        started_ = false;
    }
    void TearDown() override { stop(); }

    // The walk starts at the list's first packet. The tests count on packets being drawn in the
    // order they were added, since mode and area words must come before the primitives they
    // affect.
    static void draw(PacketList& list) { DrawOTag(reinterpret_cast<HostTag*>(list.first())); }
    // Writes a block of 16-bit pixels into VRAM. The size is not checked against the vector, so
    // pixels must hold at least w * h entries; a longer vector is fine, and only its first w * h
    // entries are used.
    static void load(int x, int y, int w, int h, const std::vector<uint16_t>& pixels)
    {
        RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
        LoadImage(&r, pixels.data());
    }
    // Reads the VRAM array as it stands, without a sync or a request for a read-back. A drawn
    // frame therefore shows up here only after an earlier call has brought it in.
    static uint16_t vram(int x, int y) { return GPU_VRAM()[y * VRAM_WIDTH + x]; }
    // The display area filled with a grey of 8-bit value g (a multiple of 8).
    static void grey_display(int g)
    {
        // VRAM keeps five bits a channel, hence the multiple of 8: 64 goes in as 8 and is shown as
        // 64 again, while 65 would lose its low bits.
        RECT r = {0, 0, 320, 240};
        ClearImage(&r, g, g, g);
    }

    bool started_ = false;
};

// Compares each channel on its own, so a failure names the channel. These are EXPECT checks and
// the calling test goes on after one fails.
void expect_near(Rgb got, Rgb want, int tolerance, const std::string& where)
{
    EXPECT_LE(abs(got.r - want.r), tolerance) << where << " red " << got.r << " want " << want.r;
    EXPECT_LE(abs(got.g - want.g), tolerance) << where << " green " << got.g << " want " << want.g;
    EXPECT_LE(abs(got.b - want.b), tolerance) << where << " blue " << got.b << " want " << want.b;
}

// The colour a drawn texel should have on screen, with the STP bit left out. Pure red 31 gives 248
// x 256 / 255 = 248.97, rounded to 249, so a textured red differs from an untextured one, which is
// 248.
Rgb texel_colour(uint16_t v) { return {gl_texel(v & 31), gl_texel((v >> 5) & 31), gl_texel((v >> 10) & 31)}; }

// The mask keeps the page bits out of bit 9 (dither) and bit 10 (dfe). For example draw_mode(0, 1,
// 1) is 0xE1000600.
uint32_t draw_mode(int tpage, int dfe = 1, int dither = 0)
{
    return 0xE1000000u | static_cast<uint32_t>(tpage & 0x1FF) | static_cast<uint32_t>(dfe) << 10 |
        static_cast<uint32_t>(dither) << 9;
}

// Nothing is masked here, so u and v must each stay within 0 to 255; a larger u would spill into
// v.
uint32_t uvw_word(int u, int v, int high = 0)
{
    return static_cast<uint32_t>(u) | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(high) << 16;
}

// Packs a corner as ten bits of x and ten of y: area_corner(0xE3, 0, 256) is 0xE3040000. Ten bits
// of y reach 1023, past the last VRAM row 511, which the clamping test makes use of.
uint32_t area_corner(int code, int x, int y)
{
    return static_cast<uint32_t>(code) << 24 | static_cast<uint32_t>(x & 0x3FF) |
        static_cast<uint32_t>(y & 0x3FF) << 10;
}

} // namespace

TEST_F(GL_SUITE, ContextIsCoreAndFollowsTheVersionOverride)
{
    start();
    // Only the exact text "3.2" selects the strict check. With no override, or with another value,
    // the context must be at least 3.3. Epoxy gives the version as ten times the major number plus
    // the minor one.
    const char* forced = getenv("MESA_GL_VERSION_OVERRIDE");
    if (forced && std::string(forced) == "3.2")
        EXPECT_EQ(epoxy_gl_version(), 32);
    else
        EXPECT_GE(epoxy_gl_version(), 33);
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
}

// No start() here: these functions take sizes and return rectangles, so the test needs no window.
TEST_F(GL_SUITE, PresentationArithmetic)
{
    // Source size, drawable size, the expected 4:3 rectangle and whether filtering is wanted. 960
    // x 720 in 1920 x 1080 fills the height with 1440 x 1080, leaving (1920 - 1440) / 2 = 240 at
    // the left. Filtering is expected for enlargements of 1.5 and 1.125, but not for 2 or 3.125.
    struct Case {
        int sw, sh, dw, dh;
        GrRect want;
        int linear;
    } cases[] = {
        {960, 720, 1920, 1080, {240, 0, 1440, 1080}, 1}, {1280, 960, 1920, 1080, {240, 0, 1440, 1080}, 1},
        {640, 480, 1280, 960, {0, 0, 1280, 960}, 0},     {320, 240, 800, 480, {80, 0, 640, 480}, 0},
        {320, 240, 1000, 1000, {0, 125, 1000, 750}, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a call that leaves it unset fails the
        // comparison.
        int linear = -1;
        GrRect r = GR_PresentRect(c.sw, c.sh, c.dw, c.dh, &linear);
        EXPECT_EQ(r.x, c.want.x) << c.dw << "x" << c.dh;
        EXPECT_EQ(r.y, c.want.y) << c.dw << "x" << c.dh;
        EXPECT_EQ(r.w, c.want.w) << c.dw << "x" << c.dh;
        EXPECT_EQ(r.h, c.want.h) << c.dw << "x" << c.dh;
        EXPECT_EQ(linear, c.linear) << c.dw << "x" << c.dh;
    }
    int w, h;
    // Scale 0 takes the drawable's own size. The 4:3 part of 1000 x 700 is 700 x 4 / 3 = 933 wide,
    // and half of the remaining 67 rounds down to x 33.
    GR_TargetSize(0, 1000, 700, &w, &h);
    GrRect v = GR_Rect43(w, h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(v.x, 33);
    EXPECT_EQ(v.w, 933);
    EXPECT_EQ(v.h, 700);
    // A drawable of no size falls back to 320 x 240, so the target is never empty here.
    GR_TargetSize(0, 0, 0, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // With a fixed scale the drawable does not matter: 3 x 320 by 3 x 240.
    GR_TargetSize(3, 1920, 1080, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 720);
}

TEST_F(GL_SUITE, FlatTileLandsInPlaceInEitherDisplayBuffer)
{
    // Each buffer gets a fresh renderer, so nothing drawn for y 0 can make the check for y 240
    // pass. The packet keeps the same coordinates in both turns because gl_reset moves the drawing
    // environment along with the display.
    for (int display_y : {0, 240}) {
        start();
        gl_reset(display_y);
        PacketList list;
        list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 20), gl_xy(40, 30)});
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        ASSERT_EQ(p.w, 320);
        // Full red 255 comes out as 248, as gl_flat computes. The count catches a wrong size and
        // the four points below catch a wrong position; the last covered pixel is 10 + 40 - 1 = 49
        // across and 20 + 30 - 1 = 49 down.
        EXPECT_EQ(p.count({248, 0, 0}), 40 * 30) << "display at y " << display_y;
        EXPECT_EQ(p.count(kBlack), 320 * 240 - 40 * 30);
        expect_near(p.at(10, 20), {248, 0, 0}, 0, "top left");
        expect_near(p.at(49, 49), {248, 0, 0}, 0, "bottom right");
        expect_near(p.at(9, 20), kBlack, 0, "left of it");
        expect_near(p.at(10, 50), kBlack, 0, "below it");
        stop();
    }
}

// Colour table entries: 0 transparent, 1 black with STP, the rest distinct colours with
// STP on every odd entry.
static uint16_t clut_entry(int k)
{
    // A texel value of zero is not drawn at all, whereas 0x8000 is black that is drawn. Having
    // both in the table lets the test tell them apart.
    if (k == 0)
        return 0;
    if (k == 1)
        return 0x8000;
    // The colours repeat every 32 entries: k = 2 and k = 34 both give (2, 13, 7). Entries 32 apart
    // therefore look the same in a picture, but none from 2 upwards is zero and so transparent.
    return gl_pixel(k & 31, (k * 5 + 3) & 31, (k * 3 + 1) & 31, k & 1);
}

TEST_F(GL_SUITE, TexelDepthsThroughTheColourTable)
{
    // The index function gives the table entry used at each texel. In the 16-bit case there is no
    // table lookup; the entry's colour itself is stored in the page.
    struct Depth {
        const char* name;
        int mode, page_x, page_y;
        std::function<int(int, int)> index;
    } depths[] = {
        {"4-bit", 0, 640, 0, [](int u, int v) { return (u + v) & 15; }},
        {"8-bit", 1, 704, 0, [](int u, int v) { return (u * 7 + v * 3) & 255; }},
        {"16-bit", 2, 768, 256, [](int u, int v) { return (u + 2 * v) & 63; }},
    };
    start();
    for (const Depth& d : depths) {
        gl_reset();
        grey_display(64);
        const int n = 16;
        // Texels held by one 16-bit VRAM word: four, two or one. A 16-texel row thus takes 4, 8 or
        // 16 words, and that is the width loaded into VRAM.
        int per_unit = d.mode == 0 ? 4 : d.mode == 1 ? 2 : 1;
        std::vector<uint16_t> page(n / per_unit * n);
        for (int v = 0; v < n; v++)
            for (int u = 0; u < n; u++) {
                // The leftmost texel sits in the lowest bits of its word. In 4-bit mode u = 5
                // falls in word 1 with a shift of (5 % 4) x 4 = 4 bits. The OR needs the page to
                // start out zeroed, which the vector does.
                int i = d.index(u, v);
                uint16_t& unit = page[v * (n / per_unit) + u / per_unit];
                if (d.mode == 2)
                    unit = clut_entry(i);
                else
                    unit = static_cast<uint16_t>(unit | i << ((u % per_unit) * (16 / per_unit)));
            }
        load(d.page_x, d.page_y, n / per_unit, n, page);
        std::vector<uint16_t> clut(256);
        for (int k = 0; k < 256; k++)
            clut[k] = clut_entry(k);
        // The 4-bit case loads just the first 16 entries. The 16-bit case loads the table too,
        // where it plays no part in the expected colours.
        load(0, 480, d.mode == 0 ? 16 : 256, 1, clut);
        int tpage = GetTPage(d.mode, 0, d.page_x, d.page_y);
        PacketList list;
        list.add({draw_mode(tpage)});
        // The table's position goes in the upper half of the texture word, above u and v, which
        // are both 0 here. Screen pixel (100 + u, 100 + v) therefore shows texel (u, v).
        list.add({gl_colour(0x65, {128, 128, 128}), gl_xy(100, 100), static_cast<uint32_t>(GetClut(0, 480)) << 16,
                  gl_xy(n, n)});
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        for (int v = 0; v < n; v++)
            for (int u = 0; u < n; u++) {
                uint16_t value = clut_entry(d.index(u, v));
                // A transparent texel leaves the grey 64 background visible, while entry 1 must
                // come out as real black.
                Rgb want = value == 0 ? Rgb {64, 64, 64} : texel_colour(value);
                expect_near(p.at(100 + u, 100 + v), want, 0,
                            std::string(d.name) + " texel " + std::to_string(u) + "," + std::to_string(v));
            }
    }
}

TEST_F(GL_SUITE, BlendModesOverAKnownBackground)
{
    start();
    // Left half of the texture without STP, right half with it; both grey 20 of 31.
    std::vector<uint16_t> tex(16 * 16);
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++)
            tex[v * 16 + u] = gl_pixel(20, 20, 20, u >= 8);
    // f is the texel as drawn, 20 << 3 = 160 times 256 / 255 = 160.6, and b is the grey behind it.
    // The four rates then give about 112, 225, -97 and 104 before clamping.
    const double f = 160 * 256.0 / 255.0, b = 64;
    struct Mode {
        int rate;
        double stp;
    } modes[] = {
        {0, f * (127.0 / 255.0) + b * (128.0 / 255.0)},
        {1, b + f},
        {2, b - f},
        {3, b + f / 4},
    };
    for (const Mode& m : modes) {
        gl_reset();
        grey_display(64);
        load(768, 0, 16, 16, tex);
        int tpage = GetTPage(2, m.rate, 768, 0);
        PacketList list;
        list.add({draw_mode(tpage)});
        // The primitive asks for blending, but just the texels with STP blend. The left half must
        // therefore stay opaque although it belongs to the same sprite.
        list.add({gl_colour(0x67, {128, 128, 128}), gl_xy(50, 50), 0, gl_xy(16, 16)});
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        // Clamped and rounded as the 8-bit target stores it: rate 2 gives 64 - 160.6, which
        // becomes 0.
        int want = static_cast<int>(std::min(255.0, std::max(0.0, m.stp)) + 0.5);
        std::string rate = "rate " + std::to_string(m.rate);
        expect_near(p.at(52, 55), {gl_texel(20), gl_texel(20), gl_texel(20)}, 0, rate + " without STP");
        // One step of tolerance, since the blended value is rounded when it is stored in the
        // target. Screen x 60 is texel 10, in the half with STP; x 52 above is texel 2, in the
        // half without.
        expect_near(p.at(60, 55), {want, want, want}, 1, rate + " with STP");
        expect_near(p.at(40, 55), {64, 64, 64}, 0, rate + " background");
    }
}

// Untextured tiles around a sprite that overlaps both: drawn as one list they share one
// draw call where the blend allows it, and the picture is the one the three drawn one by
// one give, each primitive over the one before. At rate 1 the sprite's STP texels need a
// second pass, so nothing joins there.
TEST_F(GL_SUITE, UntexturedShapesJoinTheSpritesAroundThem)
{
    // The sprite covers x 58 to 73 and y 54 to 69, so it overlaps the first tile (50 to 65 both
    // ways) and the second (x 70 to 85, y 58 to 73). Its texels have green 25 throughout, so none
    // is zero and transparent.
    start();
    std::vector<uint16_t> tex(16 * 16);
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++)
            tex[v * 16 + u] = gl_pixel(u + 8, 25, 31 - v, u >= 8);
    // Setting semi adds 2 to the primitive codes, turning 0x60 into 0x62 and 0x64 into 0x66. At
    // rate 1 the count is one draw for each tile and two for the sprite, 4 in all.
    struct Case {
        const char* name;
        int semi, rate;
        long draws; // draw calls of the list drawn at once
    } cases[] = {{"opaque", 0, 0, 1}, {"rate 0", 1, 0, 1}, {"rate 1", 1, 1, 4}};
    for (const Case& c : cases) {
        const int tpage = GetTPage(2, c.rate, 768, 0);
        const std::vector<std::vector<uint32_t>> prims = {
            {draw_mode(tpage)},
            {gl_colour(0x60 | 2 * c.semi, {200, 100, 0}), gl_xy(50, 50), gl_xy(16, 16)},
            {gl_colour(0x64 | 2 * c.semi, {128, 128, 128}), gl_xy(58, 54), 0, gl_xy(16, 16)},
            {gl_colour(0x60 | 2 * c.semi, {0, 60, 220}), gl_xy(70, 58), gl_xy(16, 16)},
        };
        Picture pictures[2];
        long draws[2];
        for (int one_by_one = 0; one_by_one < 2; one_by_one++) {
            gl_reset();
            grey_display(64);
            load(768, 0, 16, 16, tex);
            // The counter keeps running, so the test takes a difference. It is read after the fill
            // and the load, and again before the scene ends, to count the list's own draws and not
            // those of the set-up or the presentation.
            long before = GR_Counters().draws;
            if (one_by_one) {
                for (const std::vector<uint32_t>& words : prims) {
                    PacketList list;
                    list.add_words(words);
                    draw(list);
                }
            } else {
                PacketList list;
                for (const std::vector<uint32_t>& words : prims)
                    list.add_words(words);
                draw(list);
            }
            draws[one_by_one] = GR_Counters().draws - before;
            gl_end_scene();
            pictures[one_by_one] = gl_read_target();
        }
        EXPECT_EQ(draws[0], c.draws) << c.name;
        // One by one, nothing can be joined: three primitives make three draws, or four at rate 1,
        // where the sprite needs its two passes.
        EXPECT_EQ(draws[1], c.rate == 1 ? 4 : 3) << c.name;
        ASSERT_EQ(pictures[0].rgba.size(), pictures[1].rgba.size());
        int differ = 0;
        for (size_t i = 0; i < pictures[0].rgba.size(); i++)
            differ += pictures[0].rgba[i] != pictures[1].rgba[i];
        EXPECT_EQ(differ, 0) << c.name;
        // The sprite covers the first tile and lies under the second.
        expect_near(pictures[0].at(52, 52), {gl_flat(200), gl_flat(100), 0}, c.semi ? 255 : 0, c.name);
        // Both points lie outside the sprite. When blending, the tiles' colours depend on the
        // background, so a tolerance of 255 accepts whatever comes out; the comparison of the two
        // pictures is the check that counts there.
        expect_near(pictures[0].at(80, 70), {0, gl_flat(60), gl_flat(220)}, c.semi ? 255 : 0, c.name);
        // Point (60, 56) is sprite texel (2, 2), without STP and so opaque even when blending is
        // on. In the opaque case its green is 201 against the tile's 97.
        EXPECT_NE(pictures[0].at(60, 56).g, pictures[0].at(52, 52).g) << c.name;
    }
}

TEST_F(GL_SUITE, DrawPrimOutputIsKeptByTheStencil)
{
    start();
    PacketList prim;
    // add returns the address of the packet it stored, which DrawPrim takes directly, without a
    // list walk.
    uint8_t* tile = prim.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 10), gl_xy(50, 50)});
    DrawPrim(tile);
    PacketList list;
    // This tile covers the screen and is drawn later, yet the red one must stay visible: the
    // pixels DrawPrim drew are protected from the list that follows in the same scene.
    list.add({gl_colour(0x60, {0, 255, 0}), gl_xy(0, 0), gl_xy(320, 240)});
    draw(list);
    gl_end_scene();
    Picture p = gl_read_target();
    EXPECT_EQ(p.count({248, 0, 0}), 50 * 50);
    EXPECT_EQ(p.count({0, 248, 0}), 320 * 240 - 50 * 50);
    expect_near(p.at(30, 30), {248, 0, 0}, 0, "DrawPrim tile");
}

TEST_F(GL_SUITE, DrawingAreaScissors)
{
    // An area one pixel short of the display on the right and bottom still counts as the whole
    // display, so 319 x 239 gives all 76800 pixels. A really smaller area cuts: 160 x 120 gives
    // 19200.
    struct Case {
        int w, h, pixels;
    } cases[] = {{160, 120, 160 * 120}, {319, 239, 320 * 240}, {320, 240, 320 * 240}};
    start();
    for (const Case& c : cases) {
        gl_reset();
        DRAWENV env;
        SetDefDrawEnv(&env, 0, 0, c.w, c.h);
        PutDrawEnv(&env);
        PacketList list;
        list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(0, 0), gl_xy(320, 240)});
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        EXPECT_EQ(p.count({248, 0, 0}), c.pixels) << "area " << c.w << "x" << c.h;
    }
}

TEST_F(GL_SUITE, LinesAndRectanglesCoverTheirOutlines)
{
    // Lines include both end points: from x 10 to x 2 is nine pixels, 2 to 10, hence the exclusive
    // end 11. Codes 0x68, 0x70 and 0x78 carry no size word, because their sizes of 1, 8 and 16 are
    // fixed.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int x0, y0, x1, y1; // covered pixels, exclusive ends
    } cases[] = {
        {"tile", {gl_colour(0x60, {255, 0, 0}), gl_xy(10, 20), gl_xy(40, 30)}, 10, 20, 50, 50},
        {"dot", {gl_colour(0x68, {255, 0, 0}), gl_xy(7, 9)}, 7, 9, 8, 10},
        {"tile 8", {gl_colour(0x70, {255, 0, 0}), gl_xy(30, 40)}, 30, 40, 38, 48},
        {"tile 16", {gl_colour(0x78, {255, 0, 0}), gl_xy(30, 40)}, 30, 40, 46, 56},
        {"line right to left", {gl_colour(0x40, {255, 0, 0}), gl_xy(10, 5), gl_xy(2, 5)}, 2, 5, 11, 6},
        {"line down", {gl_colour(0x40, {255, 0, 0}), gl_xy(5, 2), gl_xy(5, 10)}, 5, 2, 6, 11},
    };
    start();
    for (const Case& c : cases) {
        gl_reset();
        PacketList list;
        list.add_words(c.words);
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        // The count together with the two opposite corners pins the shape: a shifted outline
        // misses a corner, a larger one has too many pixels.
        EXPECT_EQ(p.count({248, 0, 0}), (c.x1 - c.x0) * (c.y1 - c.y0)) << c.name;
        expect_near(p.at(c.x0, c.y0), {248, 0, 0}, 0, c.name);
        expect_near(p.at(c.x1 - 1, c.y1 - 1), {248, 0, 0}, 0, c.name);
    }
}

TEST_F(GL_SUITE, DitherFollowsWindowPositions)
{
    start();
    PacketList list;
    list.add({draw_mode(0, 1, 1)});
    Rgb c = {100, 100, 100};
    // A quad with a colour for each corner, all four the same, so that the shading is flat and the
    // dither offsets are what makes pixels differ. The first colour shares its word with the code.
    list.add({gl_colour(0x38, c), gl_xy(0, 0), gl_colour(0, c), gl_xy(320, 0), gl_colour(0, c), gl_xy(0, 240),
              gl_colour(0, c), gl_xy(320, 240)});
    draw(list);
    gl_end_scene();
    Picture p = gl_read_target();
    // 100 comes out as 97.25 before dithering. The offsets of -4 and +2 then give 93 and 99 at the
    // two neighbouring pixels.
    double base = 100 * 248.0 / 255.0;
    // Window (0, 0) is the bottom-left pixel, row 239 from the top.
    int at00 = static_cast<int>(base - 4 + 0.5), at10 = static_cast<int>(base + 2 + 0.5);
    expect_near(p.at(0, 239), {at00, at00, at00}, 1, "window 0,0");
    expect_near(p.at(1, 239), {at10, at10, at10}, 1, "window 1,0");
}

// The drawn frame reaches VRAM through the read-back, two read-backs late.
TEST_F(GL_SUITE, DrawnFrameIsReadBackIntoVRAM)
{
    for (int scale : {1, 2}) {
        start(scale);
        // The first frame's image arrives as the third frame ends. After the first two ends VRAM
        // must still hold the zeros left by the reset.
        for (int frame = 0; frame < 3; frame++) {
            PacketList list;
            list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 20), gl_xy(40, 30)});
            draw(list);
            gl_end_scene();
            if (frame < 2) {
                EXPECT_EQ(vram(10, 20), 0) << "read-back " << frame + 1 << " at scale " << scale;
            }
        }
        std::vector<uint16_t> shown(320 * 240);
        RECT r = {0, 0, 320, 240};
        StoreImage(&r, shown.data());
        int red = 0;
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) {
                bool inside = x >= 10 && x < 50 && y >= 20 && y < 50;
                // Full red is 31 in the low five bits, 0x001F. At scale 2 the frame is drawn at
                // twice the size, yet VRAM must get the same 320 x 240 pixels.
                EXPECT_EQ(shown[y * 320 + x], inside ? 0x001F : 0) << x << "," << y << " scale " << scale;
                red += shown[y * 320 + x] == 0x001F;
                // Keeps a bad frame from printing thousands of failures. The break leaves the
                // inner loop only, so each later row still adds at most one more.
                if (HasFailure())
                    break;
            }
        EXPECT_EQ(red, 40 * 30);
        stop();
    }
}

// Double buffering with extra reads between frames: each returned image goes to the
// buffer it was taken from.
TEST_F(GL_SUITE, ReadBacksReturnToTheirOwnRectangle)
{
    start();
    for (int frame = 0; frame < 8; frame++) {
        // Even frames use the buffer at y 0 and odd ones the buffer at y 240. The drawing area and
        // the display area move together, so each frame is drawn into and stored from the same
        // buffer.
        int y = (frame & 1) * 240;
        DRAWENV env;
        SetDefDrawEnv(&env, 0, y, 320, 240);
        PutDrawEnv(&env);
        GPU_CurrentDispEnv()->disp = {0, static_cast<int16_t>(y), 320, 240};
        PacketList list;
        // The colour is tied to the buffer, red for y 0 and green for y 240, so an image returned
        // to the wrong one shows at once.
        Rgb c = frame & 1 ? Rgb {0, 255, 0} : Rgb {255, 0, 0};
        list.add({gl_colour(0x60, c), gl_xy(10, 20), gl_xy(40, 30)});
        draw(list);
        gl_end_scene();
        // An extra read in the frame: a move elsewhere asks for one.
        RECT tiny = {1000, 500, 1, 1};
        // The block at x 1000 lies outside both buffers, so the move itself cannot alter what is
        // checked. The extra reads break the even rhythm of one read a frame, so the target
        // rectangle cannot be worked out from the frame number alone.
        MoveImage(&tiny, 1010, 500);
        DrawSync(0);
    }
    EXPECT_EQ(vram(10, 20), 0x001F);
    EXPECT_EQ(vram(10, 260), 0x03E0);
    // Rows 30 and 270 are the same line inside the tile, once in each buffer (270 = 240 + 30).
    for (int x = 0; x < 320; x++) {
        EXPECT_NE(vram(x, 30), 0x03E0) << "green in the first buffer at x " << x;
        EXPECT_NE(vram(x, 270), 0x001F) << "red in the second buffer at x " << x;
    }
}

// Off-screen drawing (drawing area outside the display) reaches VRAM at once, keeps the
// pixels it did not draw, and is sampled by batches that follow in the same walk.
TEST_F(GL_SUITE, OffscreenDrawingKeepsUndrawnVRAM)
{
    start();
    std::vector<uint16_t> pattern(320 * 240);
    // Blue is always 7, so no pixel is zero and lost VRAM cannot pass for the pattern. STP
    // alternates like a chessboard, which also checks that bit 15 survives the trip through the
    // renderer.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            pattern[y * 320 + x] = gl_pixel((x + 1) & 31, y & 31, 7, (x + y) & 1);
    load(0, 256, 320, 240, pattern);
    PacketList list;
    // The area at y 256 lies below the displayed rows 0 to 239. The tile's position counts from
    // the area's corner, so (10, 10) lands at VRAM (10, 266).
    list.add({area_corner(0xE3, 0, 256), area_corner(0xE4, 320, 496), draw_mode(0, 0)});
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 10), gl_xy(20, 20)});
    // Goes back to the display area in the same list and takes the region just drawn as a 16-bit
    // texture page. The sprite shows the right texels only if the drawing has reached VRAM before
    // this batch samples it.
    list.add({area_corner(0xE3, 0, 0), area_corner(0xE4, 320, 240), draw_mode(GetTPage(2, 0, 0, 256), 1)});
    list.add({gl_colour(0x65, {128, 128, 128}), gl_xy(100, 100), 0, gl_xy(32, 32)});
    draw(list);
    EXPECT_EQ(GR_DrawingOffscreen(), 0);
    // Checked before the scene ends: the pixels must be in VRAM as soon as DrawOTag returns, not
    // two read-backs later like a displayed frame.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            bool drawn = x >= 10 && x < 30 && y >= 10 && y < 30;
            uint16_t want = drawn ? 0x001F : pattern[y * 320 + x];
            ASSERT_EQ(vram(x, 256 + y), want) << x << "," << y;
        }
    gl_end_scene();
    Picture p = gl_read_target();
    // The sprite starts at (100, 100), so screen (115, 115) is texel (15, 15), inside the drawn
    // square, and (105, 105) is texel (5, 5), outside it.
    expect_near(p.at(115, 115), {gl_texel(31), 0, 0}, 0, "drawn texel");
    expect_near(p.at(105, 105), texel_colour(pattern[5 * 320 + 5]), 0, "undrawn texel");
}

// Drawing areas from packets may be inverted or reach past VRAM.
TEST_F(GL_SUITE, DrawingAreaIsClampedToVRAM)
{
    start();
    PacketList list;
    // The second corner lies above and left of the first, so the area is empty and the big tile
    // must leave no trace; the check of (10, 10) at the end covers this.
    list.add({area_corner(0xE3, 1000, 500), area_corner(0xE4, 10, 10), draw_mode(0, 0)});
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(0, 0), gl_xy(500, 500)});
    // The bottom corner 1023 is past VRAM's 512 rows and must be cut there, so row 511 is still
    // drawn.
    list.add({area_corner(0xE3, 900, 400), area_corner(0xE4, 1023, 1023), draw_mode(0, 0)});
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(0, 0), gl_xy(500, 500)});
    list.add({area_corner(0xE3, 0, 0), area_corner(0xE4, 320, 240), draw_mode(0, 1)});
    list.add({gl_colour(0x60, {0, 0, 255}), gl_xy(0, 0), gl_xy(1, 1)});
    draw(list);
    gl_end_scene();
    EXPECT_EQ(vram(900, 400), 0x001F);
    // The second corner is exclusive in x: with 1023 given, column 1022 is the last one drawn and
    // 1023 stays zero.
    EXPECT_EQ(vram(1022, 511), 0x001F);
    EXPECT_EQ(vram(1023, 511), 0);
    // The pixels just left of and just above the area's first corner, to show that the tile does
    // not leak over those edges.
    EXPECT_EQ(vram(899, 400), 0);
    EXPECT_EQ(vram(900, 399), 0);
    EXPECT_EQ(vram(10, 10), 0);
}

TEST_F(GL_SUITE, VRAMDumpIsABottomUpTGA)
{
    start();
    // Values differ from row to row and column to column, so a flipped or shifted dump cannot
    // match. The largest, 511 x 3 + 1023 x 7 = 8694, fits in 16 bits.
    for (int y = 0; y < VRAM_HEIGHT; y++)
        for (int x = 0; x < VRAM_WIDTH; x++)
            GPU_VRAM()[y * VRAM_WIDTH + x] = static_cast<uint16_t>(y * 3 + x * 7);
    // The suite name in the path keeps builds of these tests under different names from
    // overwriting each other's dump. Without the variable the file goes to the current folder.
    std::string path = std::string(getenv("VORL_BUILD_DIR") ? getenv("VORL_BUILD_DIR") : ".") + "/gl_vram_dump_" +
        ::testing::UnitTest::GetInstance()->current_test_suite()->name() + ".tga";
    ASSERT_EQ(GR_SaveVRAM(path.c_str(), 0, 0, 1024, 512, 0), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 18u + 1024u * 512u * 2u);
    // An uncompressed true-colour header: the low byte comes first, so 0x00, 0x04 is a width of
    // 1024 and 0x00, 0x02 a height of 512, at 16 bits a pixel. The final 0 means that rows run
    // from the bottom up.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x02, 16, 0};
    EXPECT_TRUE(std::equal(header, header + 18, bytes.begin()));
    auto pixel = [&](int row, int x) {
        return bytes[18 + 2 * (row * 1024 + x)] | bytes[19 + 2 * (row * 1024 + x)] << 8;
    };
    // The first row in the file is VRAM's last: 511 x 3 + 5 x 7 = 1568. The file's last row is
    // VRAM row 0, giving 9 x 7 = 63.
    EXPECT_EQ(pixel(0, 5), static_cast<uint16_t>(511 * 3 + 5 * 7));
    EXPECT_EQ(pixel(511, 9), static_cast<uint16_t>(9 * 7));
    // ImageMagick reads it as a 1024 x 512 picture.
    std::string cmd = "identify -format '%w %h' '" + path + "' > '" + path + ".txt' 2>/dev/null";
    // Where identify is not installed the command fails and this check is skipped, not counted as
    // a failure.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream id(path + ".txt");
        std::string size((std::istreambuf_iterator<char>(id)), std::istreambuf_iterator<char>());
        EXPECT_EQ(size, "1024 512");
    }
    // A file that cannot be opened must be reported as -1.
    EXPECT_EQ(GR_SaveVRAM("/nonexistent-folder/x.tga", 0, 0, 1024, 512, 0), -1);
}

// A shader program that does not build ends the start, so the player gets the message
// about OpenGL instead of a window that draws nothing.
TEST_F(GL_SUITE, ShaderFailureFailsTheStart)
{
    std::string why;
    // A normal start and stop first shows that a window can be opened here at all, so the missing
    // window below can be put down to the shader.
    ASSERT_TRUE(gl_start(1, &why)) << why;
    gl_stop();
    GR_SetFragmentBodyOverride("this is not a shader\n");
    ZazE_Initialise("vorl shader failure test", 320, 240, 0);
    // Taken back before the check. The override would otherwise stay in force and later tests in
    // this process could not build their programs.
    GR_SetFragmentBodyOverride(nullptr);
    EXPECT_EQ(ZazE_GetWindow(), nullptr);
}

// Kept at file scope because the callback is a lambda without captures and has nowhere else to
// find the texture.
static uint32_t g_hd_texture;

// A replacement picture gives the colours; the console texel still decides what is
// transparent.
TEST_F(GL_SUITE, HDTextureGivesColoursAndKeepsTransparency)
{
    start();
    grey_display(64);
    std::vector<uint8_t> blue(8 * 8 * 4);
    // Bytes 2 and 3 of each pixel are blue and alpha, giving an opaque pure blue.
    for (size_t i = 0; i < blue.size(); i += 4)
        blue[i + 2] = blue[i + 3] = 255;
    GLint unit = 0, binding = 0;
    // Makes unit 3 active with nothing bound, a state unlike the usual one. Creating the texture
    // must put both back; otherwise a texture made in the middle of drawing would disturb the
    // bindings the renderer relies on.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    g_hd_texture = GR_CreateHDTexture(8, 8, blue.data());
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    EXPECT_EQ(unit, GL_TEXTURE3);
    EXPECT_EQ(binding, 0);
    glActiveTexture(GL_TEXTURE0);
    vorl_hd_set_callback([](const HdTextureDesc*) -> uint32_t { return g_hd_texture; });
    std::vector<uint16_t> tex(16 * 16);
    // The left half is red, to be replaced by blue. The right half is zero and must stay
    // see-through although the replacement picture is opaque there too.
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++)
            tex[v * 16 + u] = u < 8 ? gl_pixel(31, 0, 0) : 0;
    load(768, 0, 16, 16, tex);
    PacketList list;
    list.add({draw_mode(GetTPage(2, 0, 768, 0))});
    list.add({gl_colour(0x65, {128, 128, 128}), gl_xy(50, 50), 0, gl_xy(16, 16)});
    draw(list);
    gl_end_scene();
    // Removed before the texture is destroyed, so that no later lookup is handed a texture that is
    // gone.
    vorl_hd_set_callback(nullptr);
    Picture p = gl_read_target();
    expect_near(p.at(52, 55), {0, 0, 255}, 0, "replaced texel");
    expect_near(p.at(60, 55), {64, 64, 64}, 0, "transparent texel");
    GR_DestroyTexture(g_hd_texture);
    GR_DestroyTexture(static_cast<uint32_t>(-1));
}

TEST_F(GL_SUITE, VRAMIsUploadedOnlyAfterAWrite)
{
    start();
    // Takes care of writes left from the start and the reset, so that the count read next is a
    // settled one.
    GR_UploadVRAM();
    long before = GR_Counters().uploads;
    GR_UploadVRAM();
    EXPECT_EQ(GR_Counters().uploads, before);
    uint32_t texture = GR_VRAMTexture();
    RECT r = {700, 300, 1, 1};
    uint16_t one = 0x1234;
    LoadImage(&r, &one);
    GR_UploadVRAM();
    // The second call finds nothing new to send. One write followed by two calls must therefore
    // raise the count by exactly one.
    GR_UploadVRAM();
    EXPECT_EQ(GR_Counters().uploads, before + 1);
    EXPECT_NE(GR_VRAMTexture(), texture) << "an upload goes into the other texture";
}

// A clear outside the display changes nothing on screen but still asks for a read-back.
TEST_F(GL_SUITE, ClearOutsideTheDisplayOnlyAsksForARead)
{
    start();
    PacketList list;
    list.add({gl_colour(0x60, {0, 0, 255}), gl_xy(0, 0), gl_xy(320, 240)});
    draw(list);
    // Drops the request the drawing may have left, so the check after the clear sees the clear's
    // own request.
    GPU_SetReadbackPending(0);
    GR_ClearRect(400, 0, 50, 50, 255, 255, 255);
    EXPECT_TRUE(GPU_ReadbackPending());
    // Half in and half out: from (300, 200) only 20 x 40 of the 50 x 50 lie within the display. A
    // clear writes its colour as given, so red is 255 here and not the 248 of a drawn tile.
    GR_ClearRect(300, 200, 50, 50, 255, 0, 0);
    gl_end_scene();
    Picture p = gl_read_target();
    EXPECT_EQ(p.count({255, 0, 0}), 20 * 40);
    EXPECT_EQ(p.count({0, 0, 248}), 320 * 240 - 20 * 40);
}

// A transfer into the buffer being shown lands on the screen over what was drawn before
// it, under what is drawn after it, and stays in the frame read back into VRAM; one
// beside the display area changes nothing on the screen.
TEST_F(GL_SUITE, TransfersIntoTheShownBufferAreSeenInTheirPlace)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        start(scale);
        gl_reset(240);
        PacketList under;
        under.add({gl_colour(0x60, {0, 0, 255}), gl_xy(0, 0), gl_xy(320, 240)});
        draw(under);
        // With the display at y 240 this is a slice of the full screen height at x 16. The next
        // block starts at x 400, beyond the 320 displayed columns, and must not be seen.
        load(16, 240, 16, 240, std::vector<uint16_t>(16 * 240, gl_pixel(31, 0, 0)));
        load(400, 240, 16, 16, std::vector<uint16_t>(16 * 16, gl_pixel(31, 31, 31)));
        // The green block is first put off screen and then moved to (100, 340), which is (100,
        // 100) on the screen, so a move is tested as well as a load.
        load(500, 300, 20, 20, std::vector<uint16_t>(20 * 20, gl_pixel(0, 31, 0)));
        RECT from = {500, 300, 20, 20};
        MoveImage(&from, 100, 340);
        PacketList over;
        over.add({gl_colour(0x60, {255, 255, 255}), gl_xy(16, 0), gl_xy(16, 10)});
        draw(over);
        gl_end_scene();
        Picture p = gl_read_target();
        const int k = scale;
        // VRAM's 5-bit 31 shows as 248, as the background of a scene does.
        expect_near(p.at(24 * k, 120 * k), {248, 0, 0}, 0, "slice");
        expect_near(p.at(24 * k, 5 * k), {248, 248, 248}, 0, "drawn over the slice");
        expect_near(p.at(110 * k, 110 * k), {0, 248, 0}, 0, "moved block");
        expect_near(p.at(8 * k, 120 * k), {0, 0, 248}, 0, "left of the slice");
        if (scale == 1) {
            // The white tile covers the slice's top ten rows, leaving 16 x 230 red pixels. The
            // blue count still subtracts the whole slice of 16 x 240, since white is not blue
            // either. These counts hold at scale 1 only.
            EXPECT_EQ(p.count({248, 0, 0}), 16 * 230);
            EXPECT_EQ(p.count({0, 248, 0}), 20 * 20);
            EXPECT_EQ(p.count({0, 0, 248}), 320 * 240 - 16 * 240 - 20 * 20);
            // The frame kept in VRAM holds the slice too, once the read-back arrives.
            for (int frame = 0; frame < 2; frame++) {
                draw(over);
                gl_end_scene();
            }
            // Row 360 is screen row 120, well below the white tile. Two more frame ends were
            // needed, because the first frame's image arrives two read-backs late.
            EXPECT_EQ(vram(24, 360), gl_pixel(31, 0, 0));
        }
        stop();
    }
}

// Read-backs arrive two frames late. A transfer into the shown buffer made after a frame
// was kept stays in VRAM when that older frame comes back, whichever call brings it
// (a DrawSync after the move, the next frame ends); a frame drawn over the transfer
// later still reaches VRAM.
TEST_F(GL_SUITE, ALateReadbackKeepsLaterTransfers)
{
    // Three ways of putting the same green 20 x 20 block at (100, 100). Each must be protected
    // from a late read-back in the same way.
    struct Case {
        const char* name;
        std::function<void()> transfer;
    };
    const Case cases[] = {
        {"move", [] {
             load(500, 300, 20, 20, std::vector<uint16_t>(20 * 20, gl_pixel(0, 31, 0)));
             RECT from = {500, 300, 20, 20};
             MoveImage(&from, 100, 100);
         }},
        {"load", [] { load(100, 100, 20, 20, std::vector<uint16_t>(20 * 20, gl_pixel(0, 31, 0))); }},
        {"clear", [] {
             RECT r = {100, 100, 20, 20};
             ClearImage(&r, 0, 255, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        PacketList red, blue;
        red.add({gl_colour(0x60, {255, 0, 0}), gl_xy(0, 0), gl_xy(320, 240)});
        blue.add({gl_colour(0x60, {0, 0, 255}), gl_xy(0, 0), gl_xy(320, 240)});
        // Three frames bring the first red image into VRAM, with newer red ones still on their
        // way. Those are what could wipe out the transfer.
        for (int frame = 0; frame < 3; frame++) {
            draw(red);
            gl_end_scene();
        }
        ASSERT_EQ(vram(110, 110), gl_pixel(31, 0, 0)) << "the read-backs have started";
        c.transfer();
        ASSERT_EQ(vram(110, 110), gl_pixel(0, 31, 0));
        DrawSync(0);
        EXPECT_EQ(vram(110, 110), gl_pixel(0, 31, 0)) << "after the DrawSync";
        // Only the transferred block is held back from the older frame; (50, 50) lies outside it
        // and must stay red.
        EXPECT_EQ(vram(50, 50), gl_pixel(31, 0, 0)) << "the rest of the frame";
        // The frame drawn next shows the transfer; the one after covers it in blue.
        PacketList none;
        // An empty list gives a frame with nothing drawn over the block. An older red image may
        // arrive at its end and must again leave the green alone.
        draw(none);
        gl_end_scene();
        EXPECT_EQ(vram(110, 110), gl_pixel(0, 31, 0)) << "after the next frame";
        // The protection must end once a newer frame covers the block. The first blue image needs
        // three frame ends to arrive.
        for (int frame = 0; frame < 3; frame++) {
            draw(blue);
            gl_end_scene();
        }
        EXPECT_EQ(vram(110, 110), gl_pixel(0, 0, 31)) << "the blue frame over it";
        stop();
    }
}

TEST_F(GL_SUITE, ReadbackRecordsRefuseBadShapes)
{
    start();
    PixelReadback r = {};
    // Each refusal has its own code: no buffers, a pixel format it does not take, and a width of
    // zero.
    EXPECT_EQ(PBO_InitFormat(&r, GL_RGBA, 16, 16, 0), -2);
    EXPECT_EQ(PBO_InitFormat(&r, GL_RG, 16, 16, 2), -3);
    EXPECT_EQ(PBO_InitFormat(&r, GL_RGBA, 0, 16, 2), -4);
    // A refused record can still be set up afterwards. A second PBO_Init on a record already in
    // use is turned away with -1.
    EXPECT_EQ(PBO_Init(&r), 0);
    EXPECT_EQ(PBO_Init(&r), -1);
    PBO_Shutdown(&r);
    EXPECT_EQ(r.host, nullptr);
}

// A 320 x 240 target in an 800 x 480 window: doubled into 640 x 480 at x 80 without
// filtering, black bars on both sides.
TEST_F(GL_SUITE, PresentationDoublesIntoTheMiddleOfTheWindow)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why, 800, 480)) << why;
    // This test opens its window itself, so it has to set the flag for TearDown to close it.
    started_ = true;
    gl_reset();
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(ZazE_GetWindow(), &dw, &dh);
    ASSERT_EQ(dw, 800);
    ASSERT_EQ(dh, 480);
    PacketList list;
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 20), gl_xy(40, 30)});
    draw(list);
    // Ends and presents the scene without the swap. After a swap the back buffer's content is
    // undefined, so it has to be read before one.
    GR_EndScene();
    GR_PresentScreen();
    std::vector<uint8_t> raw(800 * 480 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 800, 480, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // Both start beyond the opposite edge, so the first red pixel sets them, and a picture without
    // red fails the checks below. OpenGL's rows start at the bottom, which makes no difference to
    // the count or to x.
    int red = 0, left = 800, right = -1;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++) {
            const uint8_t* p = &raw[4 * (y * 800 + x)];
            if (p[0] == 248 && p[1] == 0 && p[2] == 0) {
                red++;
                left = std::min(left, x);
                right = std::max(right, x);
            }
            // The picture spans x 80 to 719, 640 columns; everything beside it must be black.
            if (x < 80 || x >= 720) {
                ASSERT_EQ(p[0] + p[1] + p[2], 0) << "bar at " << x << "," << y;
            }
        }
    // The 40 x 30 tile is doubled to 80 x 60. Its left edge is 80 + 2 x 10 = 100 and its last
    // column 80 + 2 x 50 - 1 = 179.
    EXPECT_EQ(red, 80 * 60);
    EXPECT_EQ(left, 80 + 20);
    EXPECT_EQ(right, 80 + 99);
    gl_end_scene();
}

// The console layer's start brings the renderer up and its exit handler takes it down.
TEST_F(GL_SUITE, ConsoleLayerStartsAndStopsTheRenderer)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why)) << why;
    // The trial run is closed first, so the window and context found below come from
    // ZazE_Initialise.
    gl_stop();
    ZazE_Initialise("vorl renderer start test", 320, 240, 0);
    ASSERT_NE(ZazE_GetWindow(), nullptr);
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_NE(GR_VRAMTexture(), 0u);
    ZazE_Shutdown();
    EXPECT_EQ(ZazE_GetWindow(), nullptr);
}

// Render scale 0 follows the window: a 500 x 300 target with the 4:3 picture at x 50
// and black bars beside it.
TEST_F(GL_SUITE, AutomaticScaleFollowsTheWindow)
{
    std::string why;
    ASSERT_TRUE(gl_start(0, &why, 500, 300)) << why;
    started_ = true;
    gl_reset();
    PacketList list;
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(0, 0), gl_xy(320, 240)});
    draw(list);
    gl_end_scene();
    Picture p = gl_read_target();
    ASSERT_EQ(p.w, 500);
    ASSERT_EQ(p.h, 300);
    // The 320 x 240 tile is enlarged 1.25 times to 400 x 300. It fills x 50 to 449, so columns 49
    // and 450 are the first black ones on each side.
    EXPECT_EQ(p.count({248, 0, 0}), 400 * 300);
    expect_near(p.at(49, 150), kBlack, 0, "left bar");
    expect_near(p.at(50, 150), {248, 0, 0}, 0, "picture");
    expect_near(p.at(450, 150), kBlack, 0, "right bar");
}

// A 24-bit display takes three bytes a pixel; pixels whose bytes would pass the row's
// end are black.
TEST_F(GL_SUITE, TwentyFourBitDisplayArea)
{
    start();
    // Fills VRAM's first row, 1024 words or 2048 bytes, with the repeating bytes 10, 20, 30.
    uint8_t* row = reinterpret_cast<uint8_t*>(GPU_VRAM());
    for (int i = 0; i < 2 * VRAM_WIDTH; i++)
        row[i] = static_cast<uint8_t>(i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 30);
    GR_UpdateScreenTarget();
    // The display starts at word 700, byte 1400. As 1400 leaves a remainder of 2 when divided by
    // 3, each pixel reads the bytes 30, 10, 20 in that order.
    GR_ShowDisplayArea(700, 0, 320, 1, 1);
    Picture p = gl_read_target();
    // 2 x 700 + 3 i + 2 stays inside the 2048-byte row for i up to 215.
    expect_near(p.at(100, 120), {30, 10, 20}, 0, "pixel 100");
    expect_near(p.at(215, 120), {30, 10, 20}, 0, "last pixel inside the row");
    expect_near(p.at(216, 120), kBlack, 0, "first pixel past the row");
}

// The in-between frame is drawn over a copy of the scene's background and presented
// from its own target; the scene's target is current again afterwards.
TEST_F(GL_SUITE, InBetweenTargets)
{
    start();
    PacketList list;
    list.add({gl_colour(0x60, {255, 0, 0}), gl_xy(10, 20), gl_xy(40, 30)});
    draw(list);
    int w, h;
    uint32_t screen = GR_CurrentTarget(&w, &h);
    GR_SmoothSaveBackground();
    // Snapshot 0 can be made; 8 is outside the accepted slots and returns 0.
    EXPECT_EQ(GR_SmoothSnapshotVRAM(0), 1);
    EXPECT_EQ(GR_SmoothSnapshotVRAM(8), 0);
    uint32_t snapshot = GR_SmoothVRAMTexture(GR_VRAMTexture(), 0);
    EXPECT_NE(snapshot, GR_VRAMTexture());
    EXPECT_EQ(GR_SmoothVRAMTexture(GR_VRAMTexture(), 1), GR_VRAMTexture()) << "snapshot 1 was never made";
    // Only the VRAM texture is swapped for its snapshot. Another texture, or a slot without a
    // snapshot, comes back as it was passed in.
    EXPECT_EQ(GR_SmoothVRAMTexture(GR_WhiteTexture(), 0), GR_WhiteTexture());
    GR_SmoothBeginFrame();
    EXPECT_NE(GR_CurrentTarget(&w, &h), screen);
    // Reads the in-between target, which is current now. The red tile was on screen when the
    // background was saved, so all its 1200 pixels must be in the copy.
    Picture between = gl_read_target();
    EXPECT_EQ(between.count({248, 0, 0}), 40 * 30);
    GR_SmoothPresentFrame();
    EXPECT_EQ(GR_CurrentTarget(&w, &h), screen);
    gl_end_scene();
}

// F3's texture filtering: where two colours of a texture meet, the filter blends them and
// only the filter; inside either colour it keeps that colour.
TEST_F(GL_SUITE, FilteringBlendsWhereTwoColoursMeet)
{
    start();
    const uint16_t red = gl_pixel(31, 0, 0), blue = gl_pixel(0, 0, 31);
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 16 * 16; i++)
        tex[i] = i % 16 < 8 ? red : blue;
    for (int filtering = 0; filtering < 2; filtering++) {
        gl_reset();
        GR_SetTextureFiltering(filtering);
        grey_display(64);
        load(768, 0, 16, 16, tex);
        PacketList list;
        list.add({draw_mode(GetTPage(2, 0, 768, 0))});
        list.add({gl_colour(0x65, {128, 128, 128}), gl_xy(50, 50), uvw_word(0, 0), gl_xy(16, 16)});
        draw(list);
        gl_end_scene();
        // Switched off as soon as the frame is drawn, so the setting does not carry over to what
        // runs next.
        GR_SetTextureFiltering(0);
        Picture p = gl_read_target();
        int blended = 0;
        for (int x = 50; x < 66; x++) {
            Rgb c = p.at(x, 58);
            // Unfiltered pixels are either red or blue, never both. A pixel with more than 8 of
            // each must come from mixing the texels on either side of the seam between x 57 and
            // 58.
            blended += c.r > 8 && c.b > 8;
        }
        const std::string name = filtering ? "filtered" : "unfiltered";
        if (filtering)
            EXPECT_GT(blended, 0) << name;
        else
            EXPECT_EQ(blended, 0) << name;
        // The flag doubles as the tolerance: exact without the filter, one step with it. Texels 2
        // and 12 lie well away from the seam.
        expect_near(p.at(52, 58), texel_colour(red), filtering, name + " left");
        expect_near(p.at(62, 58), texel_colour(blue), filtering, name + " right");
        expect_near(p.at(40, 58), {64, 64, 64}, 0, name + " outside");
    }
}

// A frame of thousands of primitives: every one is drawn, however many vertices the
// batches before it needed.
TEST_F(GL_SUITE, AFrameOfThousandsOfTilesDrawsThemAll)
{
    start();
    // A frame of 200 tiles and then one of 3000 from the same renderer, so the second needs far
    // more vertex room than the first left behind.
    for (int rows : {2, 30}) {
        PacketList list;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < 100; x++) {
                // Red and green alternate like a chessboard, so every row of 100 holds 50 of each
                // and a lost tile shows in the count. The last tile is red for both sizes: 99 + 1
                // and 99 + 29 are even.
                Rgb c = (x + y) & 1 ? Rgb {0, 255, 0} : Rgb {255, 0, 0};
                list.add({gl_colour(0x60, c), gl_xy(10 + x, 20 + y), gl_xy(1, 1)});
            }
        draw(list);
        gl_end_scene();
        Picture p = gl_read_target();
        EXPECT_EQ(p.count({248, 0, 0}), 50 * rows) << rows << " rows";
        EXPECT_EQ(p.count({0, 248, 0}), 50 * rows) << rows << " rows";
        expect_near(p.at(10 + 99, 20 + rows - 1), {248, 0, 0}, 0, "the last tile");
    }
}

// Reads of growing textures through one pair of buffers: each image comes back whole,
// two reads later, also once the buffer it went into held a smaller one before.
TEST_F(GL_SUITE, ReadbackBuffersTakeLargerImages)
{
    start();
    struct Image {
        int w, h;
        uint8_t grey;
    };
    // With two buffers used in turn, reads 0, 2 and 4 share one and reads 1, 3 and 5 the other.
    // Each holds a small image, then a 64 x 32 one, then a small one again, and the different
    // greys tell the images apart.
    const Image images[] = {{4, 4, 10}, {8, 8, 20}, {64, 32, 30}, {64, 32, 40}, {4, 4, 50}, {4, 4, 60}};
    PixelReadback r {};
    ASSERT_EQ(PBO_InitFormat(&r, GL_RGBA, 64, 32, 2), 0);
    std::vector<uint32_t> textures;
    for (size_t i = 0; i < std::size(images); i++) {
        const Image& im = images[i];
        std::vector<uint8_t> rgba(static_cast<size_t>(im.w) * im.h * 4, im.grey);
        textures.push_back(GR_CreateTexture(im.w, im.h, rgba.data()));
        glBindTexture(GL_TEXTURE_2D, textures.back());
        // Reads the texture bound just above. The x of the rectangle serves as a label: it comes
        // back with the image and shows which read it belongs to.
        const uint8_t* back = PBO_ReadTexture(&r, GrRect {static_cast<int>(i), 0, im.w, im.h});
        glBindTexture(GL_TEXTURE_2D, 0);
        // The first two reads have no finished image to return.
        if (i < 2) {
            EXPECT_EQ(back, nullptr) << "read " << i;
            continue;
        }
        const Image& was = images[i - 2];
        // Must stop the test when null, since the bytes are read through the pointer below.
        ASSERT_NE(back, nullptr) << "read " << i;
        EXPECT_EQ(r.returned.x, static_cast<int>(i - 2));
        EXPECT_EQ(r.returned.w, was.w);
        EXPECT_EQ(r.returned.h, was.h);
        const size_t bytes = static_cast<size_t>(was.w) * was.h * 4;
        // Every byte, alpha included, was filled with the image's grey, so the count must equal
        // the full size: 64 bytes for 4 x 4 and 8192 for 64 x 32.
        EXPECT_EQ(std::count(back, back + bytes, was.grey), static_cast<long>(bytes)) << "image " << i - 2;
    }
    PBO_Shutdown(&r);
    for (uint32_t t : textures)
        GR_DestroyTexture(t);
}

// The renderer's entry points that nothing in the program calls still do what they say:
// each GL state they set reads back from the context.
TEST_F(GL_SUITE, UncalledEntryPointsSetTheirState)
{
    std::string why;
    ASSERT_TRUE(gl_start(0, &why, 1000, 700)) << why;
    started_ = true;
    gl_reset();
    GR_UpdateScreenTarget();
    // Values that cannot be right, so an output left unset is noticed.
    int x = -1, y = -1, w = -1, h = -1;
    GR_FitViewport43(&x, &y, &w, &h); // the drawable's own size at scale 0, cut to 4:3
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 933);
    EXPECT_EQ(h, 700);

    GR_DisplaySize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    DISPENV disp;
    // This only fills the structure; the size changes when PutDispEnv applies it.
    SetDefDispEnv(&disp, 0, 0, 256, 224);
    PutDispEnv(&disp);
    GR_DisplaySize(&w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 224);

    GR_SetViewport(5, 6, 70, 80);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint> {5, 6, 70, 80}));

    // Room for two values, since a driver may report front and back modes separately. The first is
    // the one checked.
    GLint mode[2] = {};
    GR_SetWireframe(1);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    GR_SetWireframe(0);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);

    GR_SetPolygonOffset(2.5f);
    GLfloat factor = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_EQ(factor, 2.5f);
    // An offset of zero must switch the feature off, not just set a factor of zero.
    GR_SetPolygonOffset(0);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    // Set to 1 first, so that the 0 read back must come from the call under test.
    SDL_GL_SetSwapInterval(1);
    GR_DisableSwapInterval();
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);

    // The four programs compile again.
    EXPECT_EQ(GR_ReloadPrograms(), 1);
    // OpenGL keeps an error until it is asked for, so this also covers the state calls made
    // earlier in the test.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
