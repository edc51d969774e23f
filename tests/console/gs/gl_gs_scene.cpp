// The whole road of a frame on the OpenGL renderer: a lit TMD cube and a rotated sprite
// sorted by the graphics library, drawn with GsDrawOt and ended by GsSwapDispBuff, then
// read back from the screen target.
#include "gs_test_kit.h"

#include "console/geom/geom.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/console/gpu/gl_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A cube of edge 100 about the origin, one lit flat quad per face, all one colour.
std::vector<uint32_t> cube(uint32_t colour)
{
    TmdBuilder b;
    struct Face {
        // out is the outward normal, u and v run along the face's edges. In all six rows u x v =
        // -out, so the faces share one winding; a new row must keep that or it would be culled
        // from the wrong side.
        int out[3], u[3], v[3];
    } faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Face& f : faces) {
        // The corner from which u and v lead across the face; the first row gives (-50, -50, -50).
        int corner[3];
        for (int i = 0; i < 3; i++)
            corner[i] = 50 * (f.out[i] - f.u[i] - f.v[i]);
        int v[4];
        for (int k = 0; k < 4; k++) {
            // Bit 0 of k steps along u and bit 1 along v, so the vertices run in the zigzag order
            // of a quad: corner, +u, +v, +u+v.
            int du = (k & 1) ? 100 : 0, dv = (k & 2) ? 100 : 0;
            v[k] = b.vertex(corner[0] + du * f.u[0] + dv * f.v[0], corner[1] + du * f.u[1] + dv * f.v[1],
                            corner[2] + du * f.u[2] + dv * f.v[2]);
        }
        // Normals are fixed point with 4096 as one, so each has unit length.
        int n = b.normal(4096 * f.out[0], 4096 * f.out[1], 4096 * f.out[2]);
        b.primitive(0x28, 0, {colour, pair16(n, v[0]), pair16(v[1], v[2]), pair16(v[3], 0)});
    }
    return b.build();
}

// Scales 0..255 onto 0..248, rounded to nearest, which is how a flat colour reads back from the
// target: 96 becomes 93 and 255 becomes 248.
int flat(int c) { return (c * 248 + 127) / 255; }

void expect_pixel(const Picture& p, int x, int y, Rgb c, int tolerance, const char* what)
{
    Rgb got = p.at(x, y);
    EXPECT_NEAR(got.r, c.r, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.g, c.g, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(got.b, c.b, tolerance) << what << " at " << x << "," << y;
}

TEST(GsGlScene, LitCubeAndRotatedSpriteReachTheScreen)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why)) << why;
    keep_gl_driver_loaded();
    gl_reset(0);
    GsDefDispBuff(0, 0, 0, 240);
    GsInitGraph(320, 240, 0, 0, 0);
    GsInit3D();
    GsSetProjection(1000);
    GsSetWorkBase(0x1000);

    // A 32 x 16 red texture at (640, 0), 16-bit texels.
    std::vector<uint16_t> texels(32 * 16, gl_pixel(31, 0, 0));
    RECT r = {640, 0, 32, 16};
    LoadImage(&r, texels.data());

    // The eye stands as far from the origin as the projection distance, so near z = 0 one world
    // unit covers about one pixel.
    GsRVIEW2 view = {0, 0, -1000, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(GsSetRefView2(&view), 0);
    GsF_LIGHT light = {-1000, 1000, 2000, 255, 255, 255};
    GsSetFlatLight(0, &light);
    GsSetAmbient(1024, 1024, 1024);
    GsSetLightMode(0);

    std::vector<uint32_t> tmd = cube(rgb(200, 160, 120));
    // Mapping takes the address of the flags word, just past the ID; linking below takes the
    // object table at word 3.
    GsMapModelingData(tmd.data() + 1);
    GsCOORDINATE2 coord = {};
    GsInitCoordinate2(nullptr, &coord);
    SVECTOR angles = {0, 341, 0, 0}; // 30 degrees about y
    RotMatrix(&angles, &coord.coord);
    coord.coord.t[0] = -70;
    GsDOBJ2 object = {};
    GsLinkObject4(tmd.data() + 3, &object, 0);
    object.coord2 = &coord;

    TestOt t(8);
    GsSortClear(0, 0, 96, &t.ot);
    MATRIX lw, ls;
    // One call gives both matrices: local-to-world turns the normals against lights fixed in the
    // world, local-to-screen places the vertices. Both must be set before the object is sorted.
    GsGetLws(&coord, &lw, &ls);
    GsSetLightMatrix(&lw);
    GsSetLsMatrix(&ls);
    GsSortObject4(&object, &t.ot, 0, nullptr);

    GsSPRITE s = {};
    s.attribute = 2u << 24; // 16-bit texels
    s.x = 80; // the GTE-side offset adds the origin (160, 120)
    s.w = 32;
    s.h = 16;
    // Texture pages are 64 halfwords wide, so x 640 is page 640 / 64 = 10.
    s.tpage = 10;
    // 128 is the neutral brightness, so the red texels keep their value.
    s.r = s.g = s.b = 128;
    // Half the width and, below, half the height: the sprite turns about its own centre.
    s.mx = 16;
    s.my = 8;
    s.scalex = s.scaley = 4096;
    // Sprite rotation counts 4096 per degree, whereas RotMatrix above takes 4096 per full turn.
    s.rotate = 90 * 4096;
    GsSortSprite(&s, &t.ot, 0);

    std::vector<Drawn> faces;
    // The table also holds the clear and the sprite, so only packets with the cube's primitive
    // code are kept.
    for (const Drawn& d : t.drawn())
        if (d.code() == 0x28)
            faces.push_back(d);
    ASSERT_EQ(faces.size(), 2u) << "a cube turned 30 degrees shows two faces";

    GsDrawOt(&t.ot);
    GsSwapDispBuff();
    Picture p = gl_read_target();
    ASSERT_EQ(p.w, 320);
    ASSERT_EQ(p.h, 240);

    expect_pixel(p, 2, 2, {0, 0, flat(96)}, 0, "background");
    for (const Drawn& f : faces) {
        int cx = 0, cy = 0;
        // Words 1 to 4 hold the corners; their mean lies well inside the face, clear of edge
        // pixels.
        for (int k = 1; k <= 4; k++) {
            cx += sx(f.words[k]);
            cy += sy(f.words[k]);
        }
        uint32_t c = f.words[0];
        expect_pixel(p, cx / 4, cy / 4, {flat(c & 0xFF), flat(c >> 8 & 0xFF), flat(c >> 16 & 0xFF)}, 1, "cube face");
    }
    EXPECT_NE(faces[0].words[0], faces[1].words[0]) << "the two faces are lit differently";

    // The sprite stands upright: 16 wide and 32 high about (240, 120).
    Rgb red = {gl_texel(31), 0, 0};
    // Turned, the sprite covers x 232 to 248 and y 104 to 136, and the probes sit two pixels
    // inside. Unturned it would cover x 224 to 256 and make (252, 120) red.
    expect_pixel(p, 240, 120, red, 1, "sprite centre");
    expect_pixel(p, 234, 106, red, 1, "sprite top");
    expect_pixel(p, 246, 134, red, 1, "sprite bottom");
    expect_pixel(p, 252, 120, {0, 0, flat(96)}, 0, "where the unturned sprite would reach");
    gl_stop();
}

// The game offsets by the drawing environment and keeps the screen's centre as the 3D
// scene's offset. Its 2D sprites stand where their coordinates say, whether plain, mirrored
// or scaled: none of them is pushed by the scene's (160, 120).
TEST(GsGlScene, MirroredAndScaledSpritesStandWherePlainOnesDo)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why)) << why;
    keep_gl_driver_loaded();
    gl_reset(0);
    GsDefDispBuff(0, 0, 0, 240);
    GsInitGraph(320, 240, 4, 0, 0);
    GsInit3D();
    GsSetOrign(0, 0);
    GsSwapDispBuff();
    GsSwapDispBuff(); // the origin applied, buffer 0 drawn again
    // Set after the swaps, since in offset mode 4 a swap leaves the GTE offset at zero.
    SetGeomOffset(160, 120);
    GsSetWorkBase(0x1000);

    std::vector<uint16_t> texels(32 * 16, gl_pixel(31, 0, 0));
    RECT r = {640, 0, 32, 16};
    LoadImage(&r, texels.data());
    // The pivot stays at zero, so x and y name the top left corner unless the caller sets mx and
    // my.
    auto sprite = [](int x, int y) {
        GsSPRITE s = {};
        s.attribute = 2u << 24;
        s.x = static_cast<int16_t>(x);
        s.y = static_cast<int16_t>(y);
        s.w = 32;
        s.h = 16;
        s.tpage = 10;
        s.r = s.g = s.b = 128;
        s.scalex = s.scaley = 4096;
        return s;
    };
    TestOt t(4);
    // A black clear lets a probe that misses a sprite read as black.
    GsSortClear(0, 0, 0, &t.ot);
    GsSPRITE plain = sprite(40, 40), mirrored = sprite(40, 100), half = sprite(56, 168);
    // The texture is one plain red, so the probes show where the mirrored sprite stands, not that
    // its texels are flipped.
    mirrored.attribute |= 1u << 23;
    half.mx = 16;
    half.my = 8;
    // With the pivot at (16, 8) and half scale, the sprite runs from 56 - 8 = 48 to 64 across and
    // from 168 - 4 = 164 to 172 down.
    half.scalex = half.scaley = 2048;
    // The plain sprite takes the fast path and the others the general one; both must agree on
    // where a coordinate lies.
    GsSortFastSprite(&plain, &t.ot, 0);
    GsSortSprite(&mirrored, &t.ot, 0);
    GsSortSprite(&half, &t.ot, 0);
    GsDrawOt(&t.ot);
    GsSwapDispBuff();
    Picture p = gl_read_target();
    ASSERT_EQ(p.w, 320);

    const Rgb red = {gl_texel(31), 0, 0}, black = {0, 0, 0};
    // The red probes lie just inside the sprites and the black ones two pixels or more outside.
    // The last, (216, 228), is where the centre of the mirrored sprite, (56, 108), would land if
    // (160, 120) were added.
    struct Spot {
        int x, y;
        Rgb c;
        const char* what;
    } spots[] = {
        {41, 41, red, "plain, top left"},      {70, 54, red, "plain, bottom right"},
        {41, 101, red, "mirrored, top left"},  {70, 114, red, "mirrored, bottom right"},
        {38, 100, black, "left of mirrored"},  {74, 100, black, "right of mirrored"},
        {49, 165, red, "half, top left"},      {62, 170, red, "half, bottom right"},
        {46, 168, black, "left of half"},      {66, 168, black, "right of half"},
        {216, 228, black, "mirrored pushed by the scene's offset"},
    };
    for (const Spot& s : spots)
        expect_pixel(p, s.x, s.y, s.c, 1, s.what);
    gl_stop();
}

} // namespace
