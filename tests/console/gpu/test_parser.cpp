// Primitive parser and batching: vertices, texture pages, colour tables and batch breaks
// of every primitive kind, and the walk's guards on malformed lists.
#include "recorder.h"

#include "console/gpu/vram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests here feed hand-built GPU command packets to the primitive parser and compare the
// vertices, batches and drawing environment it leaves behind. Data runs from a PacketList through
// ParsePrimitive or ParsePrimitivesLinkedList into global vertex and batch tables, which V and S
// read back, while the recorder keeps what reaches the renderer. Because those tables are shared,
// SetUp installs a fresh recorder before a test, and tests that loop over cases install it again
// so that counts start from zero. Tables must be read before FlushSplits or ResetSplits, since
// both empty them.
class Parser : public testing::Test {
protected:
    void SetUp() override { rec = &recorder_install(); }
    // The 0 asks for the whole linked list. SinglePrimitiveOfDrawPrim passes 1 instead, which
    // parses one primitive of the given packet and stops.
    void walk(PacketList& list) { ParsePrimitivesLinkedList(list.first(), 0); }
    // Tests go on using this pointer after calling recorder_install again without storing its
    // result, so the function has to hand back the same object each time.
    Recording* rec;
};

const Vertex& V(int i) { return GPU_Vertices()[i]; }

// Batches are numbered from 1: slot 0 is a placeholder, so GPU_SplitCount() is also the index of
// the newest batch and S(GPU_SplitCount()) is that batch.
const Split& S(int i) { return GPU_Splits()[i]; }

struct CommandCase {
    const char* name;
    std::vector<uint32_t> words;
    // Counts the command word and its operands but not the packet header in front of them. 0 is
    // the parser's answer for a command it does not handle.
    int consumed;
    int vertices;
};

// Every command kind: words consumed and vertices made.
TEST_F(Parser, CommandTable)
{
    const uint32_t a = xy(0, 0), b = xy(10, 0), c = xy(0, 10), d = xy(10, 10);
    // A textured polygon carries its page in the upper half of the second uv word, and its colour
    // table in the upper half of the first, which is why tp appears with corner b in the cases
    // below.
    const uint32_t tp = static_cast<uint32_t>(GetTPage(2, 0, 640, 0));
    // The vertex counts follow from triangles: 3 for a triangle, 6 for a quad or rectangle, and 6
    // for a line segment, so a 4-point polyline has 3 segments and makes 18. The words add up the
    // same way: a textured gouraud quad has 4 colours, 4 positions and 4 uv words, 12 in all.
    // Gouraud polylines are consumed whole but make no vertices. A run of environment words ends
    // at the first zero word, so the 0xE4 word after it is not counted.
    const std::vector<CommandCase> cases = {
        {"nothing", {0x00000000, 0, 0}, 3, 0},
        {"unhandled 0x02", {0x02000000}, 0, 0},
        {"flat triangle", {0x20102030, a, b, c}, 4, 3},
        {"textured flat triangle", {0x24808080, a, uv(0, 0, 0x7800), b, uv(9, 0, tp), c, uv(0, 9)}, 7, 3},
        {"flat quad", {0x28102030, a, b, c, d}, 5, 6},
        {"textured flat quad", {0x2C808080, a, uv(0, 0, 1), b, uv(9, 0, tp), c, uv(0, 9), d, uv(9, 9)}, 9, 6},
        {"gouraud triangle", {0x30FF0000, a, 0x0000FF00, b, 0x000000FF, c}, 6, 3},
        {"textured gouraud triangle", {0x34FF0000, a, uv(0, 0), 0xFF00, b, uv(1, 0, tp), 0xFF, c, uv(0, 1)}, 9, 3},
        {"gouraud quad", {0x38FF0000, a, 1, b, 2, c, 3, d}, 8, 6},
        {"textured gouraud quad", {0x3C000001, a, uv(0, 0), 2, b, uv(1, 0, tp), 3, c, uv(0, 1), 4, d, uv(1, 1)}, 12, 6},
        {"line", {0x40FFFFFF, a, b}, 3, 6},
        {"unhandled 0x44", {0x44000000, a, b}, 0, 0},
        {"polyline 3", {0x48FFFFFF, a, b, c, 0x55555555}, 5, 12},
        {"polyline 4", {0x4CFFFFFF, a, b, c, d, 0x55555555}, 6, 18},
        {"gouraud line", {0x50FF0000, a, 0xFF, b}, 4, 6},
        {"unhandled 0x54", {0x54000000}, 0, 0},
        {"gouraud polyline 3", {0x58FF0000, a, 1, b, 2, c, 0x55555555}, 7, 0},
        {"gouraud polyline 4", {0x5CFF0000, a, 1, b, 2, c, 3, d, 0x55555555}, 9, 0},
        {"tile", {0x60FF0000, a, xy(5, 6)}, 3, 6},
        {"sprite", {0x64808080, a, uv(0, 0, 1), xy(5, 6)}, 4, 6},
        {"tile 1", {0x68FF0000, a}, 2, 6},
        {"unhandled 0x6C", {0x6C000000, a}, 0, 0},
        {"tile 8", {0x70FF0000, a}, 2, 6},
        {"sprite 8", {0x74808080, a, uv(0, 0)}, 3, 6},
        {"tile 16", {0x78FF0000, a}, 2, 6},
        {"sprite 16", {0x7C808080, a, uv(0, 0)}, 3, 6},
        {"unhandled 0x80", {0x80000000, 0, 0, 0}, 0, 0},
        {"host texture", {0xB1000005, xy(64, 64)}, 2, 0},
        {"debug label", {0xB2000000, 0, 0}, 3, 0},
        {"unhandled 0xB0", {0xB0000000, 0, 0}, 0, 0},
        {"unhandled 0xB3", {0xB3000000, 0, 0}, 0, 0},
        {"unhandled 0xC0", {0xC0000000}, 0, 0},
        {"unhandled 0xF0", {0xF0000000}, 0, 0},
        {"environment E1", {0xE100000A}, 1, 0},
        {"environment stops at 0", {0xE100000A, 0xE3000000, 0, 0xE4000000}, 2, 0},
        {"environment E0", {0xE0000000}, 0, 0},
    };
    for (const CommandCase& k : cases) {
        recorder_install();
        PacketList list;
        uint8_t* p = list.add_words(k.words);
        // Starts at -1 so that a parse that never ran cannot pass for the 0 of an unhandled
        // command.
        int consumed = -1;
        // The log is captured and dropped here, because the unhandled cases write messages whose
        // text UnhandledCommandsAreLogged checks.
        captured_log([&] { consumed = ParsePrimitive(p); });
        EXPECT_EQ(consumed, k.consumed) << k.name;
        EXPECT_EQ(GPU_VertexCount(), k.vertices) << k.name;
    }
}

TEST_F(Parser, UnhandledCommandsAreLogged)
{
    // The message names the command's group, not its full code: the low four bits are cleared, so
    // 0x44 is reported as 40 and 0xB7 as b0.
    struct Case {
        uint32_t word;
        const char* line;
    } cases[] = {
        {0x44000000, "[Zaz-E] [ParsePrimitive] - Unhandled zero length 40 primitive\n"},
        {0x0F000000, "[Zaz-E] [ParsePrimitive] - Unhandled zero length 0 primitive\n"},
        {0xB7000000, "[Zaz-E] [ParsePrimitive] - Unhandled zero length b0 primitive\n"},
        {0xE0000000, "[Zaz-E] [ParsePrimitive] - Unhandled zero length e0 primitive\n"},
    };
    for (const Case& c : cases) {
        PacketList list;
        uint8_t* p = list.add({c.word});
        EXPECT_EQ(captured_log([&] { ParsePrimitive(p); }), c.line);
    }
    PacketList list;
    // The mask setting word is logged in full, unlike the cases above, and under its own message.
    uint8_t* p = list.add({0xE6001234});
    EXPECT_EQ(captured_log([&] { ParsePrimitive(p); }), "[Zaz-E] Mask setting: e6001234\n");
}

TEST_F(Parser, QuadCornersAndColours)
{
    PacketList list;
    // Gouraud quad with a distinct colour per corner.
    list.add({0x38000001, xy(0, 0), 0x000002, xy(10, 0), 0x000003, xy(0, 10), 0x000004, xy(10, 10)});
    walk(list);
    ASSERT_EQ(GPU_VertexCount(), 6);
    // Corners arrive row by row, so 1 and 2 are the ends of the diagonal that both triangles
    // share.
    const int want_corner[6] = {0, 1, 2, 1, 2, 3}; // triangles (0, 1, 2) and (1, 2, 3)
    const int cx[4] = {0, 10, 0, 10}, cy[4] = {0, 0, 10, 10};
    for (int i = 0; i < 6; i++) {
        int k = want_corner[i];
        EXPECT_EQ(V(i).x, cx[k]) << i;
        EXPECT_EQ(V(i).y, cy[k]) << i;
        // Red is the low byte of a colour word. The colours are 1 to 4 in corner order, so corner
        // k must show k + 1; a mix-up of colours and positions would show here.
        EXPECT_EQ(V(i).r, k + 1) << i;
        EXPECT_EQ(V(i).mult, 1);
        EXPECT_EQ(V(i).dither, 1);
        EXPECT_EQ(V(i).a, 255);
        EXPECT_EQ(V(i).page, 0);
        EXPECT_EQ(V(i).u, 0);
    }
    // Untextured primitives are drawn with a white texture, so that the vertex colour comes
    // through unchanged.
    EXPECT_EQ(S(1).texture, RECORDER_WHITE_TEXTURE);
    EXPECT_EQ(S(1).vertex_count, 6);
}

TEST_F(Parser, TexturedPolygonSetsThePage)
{
    PacketList list;
    uint16_t tpage = GetTPage(1, 2, 640, 256) | 0x200; // with the dither bit
    list.add({0x2C102030, xy(0, 0), uv(1, 2, 0x7801), xy(10, 0), uv(30, 2, tpage), xy(0, 10), uv(1, 40), xy(10, 10),
              uv(30, 40)});
    // With the environment's dithering off, the page's 0x200 bit alone has to account for the
    // dither value of 1 checked below.
    GPU_ActiveDrawEnv()->dtd = 0;
    walk(list);
    // EXPECT_EQ takes its arguments by reference; the unary plus gives it a plain integer value in
    // place of the structure's field.
    EXPECT_EQ(+GPU_ActiveDrawEnv()->tpage, tpage);
    ASSERT_EQ(GPU_VertexCount(), 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(V(i).page, tpage);
        EXPECT_EQ(V(i).clut, 0x7801);
        EXPECT_EQ(V(i).mult, 2);
        EXPECT_EQ(V(i).dither, 1);
        EXPECT_EQ(V(i).r, 0x30);
    }
    EXPECT_EQ(V(0).u, 1);
    EXPECT_EQ(V(0).v, 2);
    // Vertex 5 is the last corner of the second triangle, corner 3 of the quad, and so carries the
    // fourth uv word.
    EXPECT_EQ(V(5).u, 30);
    EXPECT_EQ(V(5).v, 40);
    EXPECT_EQ(S(1).format, 1);
    EXPECT_EQ(S(1).texture, RECORDER_VRAM_TEXTURE);
    // The page asks for blending rate 2, but the command 0x2C is opaque, so the rate must not
    // reach the batch.
    EXPECT_EQ(S(1).blend_mode, 0);
}

// A textured polygon dithers when its texture page's dither bit or the drawing
// environment asks for it, and only then.
TEST_F(Parser, TexturedPolygonDithersOnlyWhenAsked)
{
    struct Case {
        bool page_bit, env;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        recorder_install();
        const uint16_t tpage = GetTPage(1, 0, 640, 0) | (c.page_bit ? 0x200 : 0);
        // Set in both directions, because the recorder's environment starts with dtd on and the
        // cases without it would otherwise dither.
        GPU_ActiveDrawEnv()->dtd = c.env;
        PacketList list;
        list.add({0x24808080, xy(0, 0), uv(0, 0, 0x7801), xy(10, 0), uv(9, 0, tpage), xy(0, 10), uv(0, 9)});
        walk(list);
        ASSERT_EQ(GPU_VertexCount(), 3);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(V(i).dither, c.page_bit || c.env) << "page bit " << c.page_bit << ", environment " << c.env;
    }
}

TEST_F(Parser, TrianglesTakeTheirCornersInOrder)
{
    const uint16_t tp = GetTPage(0, 0, 768, 256);
    // The first colour sits in the command word, and gouraud forms put each later colour ahead of
    // its corner's position. All four kinds run with dtd on, yet the flat untextured triangle must
    // still come out with dither 0.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int r[3];
        int u[3];
        uint16_t page, clut;
        int mult, dither;
    } cases[] = {
        {"flat", {0x20000011, xy(1, 2), xy(30, 4), xy(5, 60)}, {0x11, 0x11, 0x11}, {0, 0, 0}, 0, 0, 1, 0},
        {"gouraud",
         {0x30000011, xy(1, 2), 0x22, xy(30, 4), 0x33, xy(5, 60)},
         {0x11, 0x22, 0x33},
         {0, 0, 0},
         0,
         0,
         1,
         1},
        {"textured",
         {0x24000011, xy(1, 2), uv(7, 0, 0x1234), xy(30, 4), uv(8, 0, tp), xy(5, 60), uv(9, 0)},
         {0x11, 0x11, 0x11},
         {7, 8, 9},
         tp,
         0x1234,
         2,
         1},
        {"textured gouraud",
         {0x34000011, xy(1, 2), uv(7, 0, 0x1234), 0x22, xy(30, 4), uv(8, 0, tp), 0x33, xy(5, 60), uv(9, 0)},
         {0x11, 0x22, 0x33},
         {7, 8, 9},
         tp,
         0x1234,
         2,
         1},
    };
    // The three corners differ in both x and y, so any swap of corners shows up as a wrong
    // coordinate.
    const int x[3] = {1, 30, 5}, y[3] = {2, 4, 60};
    for (const auto& k : cases) {
        recorder_install(); // its drawing environment has dtd set
        PacketList l;
        l.add_words(k.words);
        walk(l);
        ASSERT_EQ(GPU_VertexCount(), 3) << k.name;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(V(i).x, x[i]) << k.name << " " << i;
            EXPECT_EQ(V(i).y, y[i]) << k.name << " " << i;
            EXPECT_EQ(V(i).r, k.r[i]) << k.name << " " << i;
            EXPECT_EQ(V(i).u, k.u[i]) << k.name << " " << i;
            EXPECT_EQ(V(i).page, k.page) << k.name;
            EXPECT_EQ(V(i).clut, k.clut) << k.name;
            EXPECT_EQ(V(i).mult, k.mult) << k.name;
            EXPECT_EQ(V(i).dither, k.dither) << k.name;
        }
    }
}

TEST_F(Parser, RawTextureBitGivesNeutralColourWhereTheCommandAllows)
{
    const uint32_t a = xy(0, 0), b = xy(4, 0), c = xy(0, 4), d = xy(4, 4);
    // The bit in question is the lowest of the command code, as in 0x29 against 0x28. Where it
    // counts, the colour 0x405060 is replaced by 128; the gouraud triangle, the fixed-size tile
    // and the line ignore it and keep their red of 0x60.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int want_r;
        int want_mult; // a texture is drawn at twice its modulation, so 128 shows it unchanged
    } cases[] = {
        {"flat quad", {0x29405060, a, b, c, d}, 128, 1},
        {"textured flat quad", {0x2D405060, a, uv(0, 0), b, uv(1, 0, 10), c, uv(0, 1), d, uv(1, 1)}, 128, 2},
        {"gouraud triangle", {0x31405060, a, 0x405060, b, 0x405060, c}, 0x60, 1},
        {"tile", {0x61405060, a, xy(4, 4)}, 128, 1},
        {"tile 8", {0x71405060, a}, 0x60, 1},
        {"sprite", {0x65405060, a, uv(0, 0), xy(4, 4)}, 128, 2},
        {"sprite 16", {0x7D405060, a, uv(0, 0)}, 128, 2},
        {"line", {0x41405060, a, b}, 0x60, 1},
    };
    for (const auto& k : cases) {
        recorder_install();
        PacketList list;
        list.add_words(k.words);
        walk(list);
        ASSERT_GT(GPU_VertexCount(), 0) << k.name;
        EXPECT_EQ(V(0).r, k.want_r) << k.name;
        EXPECT_EQ(V(0).mult, k.want_mult) << k.name;
    }
}

TEST_F(Parser, OversizedPolygonsAreConsumedNotDrawn)
{
    // The limits are exclusive: a width of 1023 and a height of 511 are still drawn, while 1024 or
    // 512 drops the triangle.
    struct Case {
        int w, h, drawn;
    } cases[] = {{1024, 10, 0}, {1023, 10, 1}, {10, 512, 0}, {10, 511, 1}};
    for (const Case& c : cases) {
        recorder_install();
        PacketList list;
        // x from -512: wide triangles cross the sign-extension boundary as well.
        uint8_t* p = list.add({0x20FFFFFF, xy(-512, 0), xy(-512 + c.w, 0), xy(-512, c.h)});
        // A dropped triangle still reports its 4 words, since the walk uses that count to find the
        // next primitive in a packet.
        EXPECT_EQ(ParsePrimitive(p), 4);
        EXPECT_EQ(GPU_VertexCount(), c.drawn ? 3 : 0) << c.w << "x" << c.h;
    }
}

TEST_F(Parser, CoordinatesAndDrawingOffset)
{
    PacketList list;
    // In 11 bits 0x7FF is -1 and 0x400 is -1024, the lowest value there is.
    list.add({0x68FFFFFF, 0x7FF | 0x400u << 16});
    // Bits above the eleventh are discarded: 0xBFF keeps 0x3FF, which is 1023.
    list.add({0x68FFFFFF, xy(1023, 0xBFF)});
    walk(list);
    ASSERT_EQ(GPU_VertexCount(), 12);
    EXPECT_EQ(V(0).x, -1); // 11 bits sign-extended
    EXPECT_EQ(V(0).y, -1024);
    EXPECT_EQ(V(6).x, 1023);
    EXPECT_EQ(V(6).y, 1023);

    // With dfe the offset is the drawing offset less the display position.
    struct Case {
        int dfe, ox, oy;
    } cases[] = {{1, 10, 10}, {0, 0, 0}};
    for (const Case& c : cases) {
        recorder_install();
        DISPENV disp;
        SetDefDispEnv(&disp, 0, 240, 320, 240);
        PutDispEnv(&disp);
        PutDispEnv(&disp);
        DRAWENV* env = GPU_ActiveDrawEnv();
        env->dfe = static_cast<uint8_t>(c.dfe);
        env->ofs[0] = 10;
        // The display starts at (0, 240), so the offset (10, 250) leaves (10, 10) and the tile at
        // (5, 6) lands on (15, 16). Without dfe it stays at (5, 6).
        env->ofs[1] = 250;
        PacketList l2;
        l2.add({0x60FFFFFF, xy(5, 6), xy(2, 2)});
        walk(l2);
        EXPECT_EQ(V(0).x, 5 + c.ox);
        EXPECT_EQ(V(0).y, 6 + c.oy);
    }
}

struct Pt {
    int x, y;
};

// Takes the four corners in order around the outline and expects triangles (a, b, d) and (b, d,
// c), so c lies opposite a. This differs from polygon quads, whose corners come row by row. It
// reads from vertex 0, so the shape must be the first one parsed since the tables were emptied.
void expect_outline(const char* name, Pt a, Pt b, Pt c, Pt d)
{
    const Pt order[6] = {a, b, d, b, d, c};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(V(i).x, order[i].x) << name << " vertex " << i;
        EXPECT_EQ(V(i).y, order[i].y) << name << " vertex " << i;
    }
}

TEST_F(Parser, LinesBecomeOnePixelBands)
{
    // A line wider than it is tall starts at its left end, grows by one pixel in x to include the
    // last point and is one pixel thick in y. Otherwise it starts at the top, grows in y and is
    // thick in x. For example (0, 0) to (3, 10) gets b = (3, 10 + 1) and the other side at x + 1.
    // The direction in which the line was given makes no difference.
    struct Case {
        const char* name;
        Pt from, to;
        Pt a, b, c, d;
    } cases[] = {
        {"horizontal right to left", {10, 5}, {2, 5}, {2, 5}, {11, 5}, {11, 6}, {2, 6}},
        {"vertical", {5, 2}, {5, 10}, {5, 2}, {5, 11}, {6, 11}, {6, 2}},
        {"vertical upwards", {5, 10}, {5, 2}, {5, 2}, {5, 11}, {6, 11}, {6, 2}},
        {"steep", {0, 0}, {3, 10}, {0, 0}, {3, 11}, {4, 11}, {1, 0}},
        {"flat falling", {0, 10}, {20, 4}, {0, 10}, {21, 4}, {21, 5}, {0, 11}},
    };
    for (const auto& k : cases) {
        recorder_install();
        PacketList list;
        list.add({0x40FFFFFF, xy(k.from.x, k.from.y), xy(k.to.x, k.to.y)});
        walk(list);
        ASSERT_EQ(GPU_VertexCount(), 6) << k.name;
        expect_outline(k.name, k.a, k.b, k.c, k.d);
        EXPECT_EQ(V(0).dither, 0);
        EXPECT_EQ(V(0).mult, 1);
    }
    // Gouraud colours follow their ends: first, second, second, first.
    recorder_install();
    PacketList list;
    // The line runs right to left, so the ends are swapped when the band is built; the colours
    // have to be swapped with them.
    list.add({0x50000001, xy(10, 5), 0x000002, xy(2, 5)});
    walk(list);
    const int want[6] = {2, 1, 2, 1, 2, 1}; // a b d b d c with a = (2, 5), the second end
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(V(i).r, want[i]) << i;
}

TEST_F(Parser, PolylinesTakeTheirFixedPointCount)
{
    PacketList list;
    // The terminator word is not looked for: a 4-point polyline whose last word is not it.
    list.add({0x4CFFFFFF, xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10), 0x12345678});
    walk(list);
    ASSERT_EQ(GPU_VertexCount(), 18);
    // The three segments share one state, so they stay in a single batch.
    EXPECT_EQ(GPU_SplitCount(), 1);
    EXPECT_EQ(V(12).x, 0); // third segment (10,10)-(0,10), ordered from (0, 10)
    EXPECT_EQ(V(12).y, 10);
}

TEST_F(Parser, RectanglesAndSprites)
{
    // A sprite has no page word of its own and takes its page from the drawing environment, so
    // that must be set before the walk.
    GPU_ActiveDrawEnv()->tpage = GetTPage(0, 1, 768, 0);
    PacketList list;
    list.add({0x64808080, xy(20, 30), uv(200, 10, 0x7801), xy(100, 8)});
    walk(list);
    ASSERT_EQ(GPU_VertexCount(), 6);
    // Outline (x, y), (x, y + h), (x + w, y + h), (x + w, y); u never passes 255.
    expect_outline("sprite", {20, 30}, {20, 38}, {120, 38}, {120, 30});
    // The right edge would be 200 + 100 = 300 and is held at 255; if it wrapped in 8 bits it would
    // become 44 and draw the texture backwards. The values follow the order a, b, d, b, d, c.
    const int want_u[6] = {200, 200, 255, 200, 255, 255};
    const int want_v[6] = {10, 18, 10, 18, 10, 18};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(V(i).u, want_u[i]) << i;
        EXPECT_EQ(V(i).v, want_v[i]) << i;
        EXPECT_EQ(V(i).page, GetTPage(0, 1, 768, 0));
        EXPECT_EQ(V(i).clut, 0x7801);
        EXPECT_EQ(V(i).mult, 2);
        // The recorder's environment has dtd on, yet sprites do not dither.
        EXPECT_EQ(V(i).dither, 0);
        EXPECT_EQ(V(i).tofs_x, 0);
    }

    // Fixed sizes, and the filtering switch's half-texel offset on sprites only.
    struct Case {
        uint32_t code;
        int size;
        int tofs;
    } cases[] = {{0x68, 1, 0}, {0x70, 8, 0}, {0x78, 16, 0}, {0x74, 8, -1}, {0x7C, 16, -1}, {0x60, 3, 0}};
    for (const Case& c : cases) {
        recorder_install();
        // Must follow recorder_install, which starts the recording afresh.
        rec->filtering = 1;
        PacketList l2;
        if (c.code == 0x60)
            l2.add({0x60FFFFFF, xy(0, 0), xy(3, 3)});
        else if (c.code & 4)
            l2.add({c.code << 24 | 0x808080, xy(0, 0), uv(0, 0)});
        else
            l2.add({c.code << 24 | 0xFFFFFF, xy(0, 0)});
        walk(l2);
        ASSERT_EQ(GPU_VertexCount(), 6);
        EXPECT_EQ(V(2).x, c.size) << std::hex << c.code; // vertex d = (x + w, y)
        EXPECT_EQ(V(1).y, c.size) << std::hex << c.code;
        EXPECT_EQ(V(0).tofs_x, c.tofs) << std::hex << c.code;
        EXPECT_EQ(V(0).tofs_y, c.tofs) << std::hex << c.code;
    }
}

TEST_F(Parser, EnvironmentPacketFromSetDrawEnv)
{
    DRAWENV env = {};
    env.clip = {16, 32, 256, 128};
    env.ofs[0] = 16;
    env.ofs[1] = 40;
    env.tw = {8, 16, 32, 64};
    env.tpage = GetTPage(2, 1, 320, 0);
    env.dtd = 1;
    env.dfe = 0;
    SetDrawEnv(&env.dr_env, &env);
    // Both flags are first set to the opposite of what the packet carries, so that a match
    // afterwards proves the packet wrote them.
    GPU_ActiveDrawEnv()->dfe = 1;
    GPU_ActiveDrawEnv()->dtd = 0;
    EXPECT_EQ(+ParsePrimitive(&env.dr_env), 5);
    const DRAWENV* a = GPU_ActiveDrawEnv();
    EXPECT_EQ(+a->clip.x, 16);
    EXPECT_EQ(+a->clip.y, 32);
    // The packet carries x + w - 1 while the parser reads the corner as exclusive.
    EXPECT_EQ(+a->clip.w, 255);
    // The packet's lower corner is 32 + 128 - 1 = 159, and 159 less the top edge 32 gives 127. The
    // width goes the same way: 271 - 16 = 255.
    EXPECT_EQ(+a->clip.h, 127);
    EXPECT_EQ(+a->ofs[0], 16);
    EXPECT_EQ(+a->ofs[1], 40);
    // The window comes back in the packet's own units of 8 texels: 8 and 16 become 1 and 2. The
    // sizes are stored as masks: 32 gives 256 - 32 = 224, or 28 units, and 64 gives 192, or 24
    // units.
    EXPECT_EQ(+a->tw.x, 1);
    EXPECT_EQ(+a->tw.y, 2);
    EXPECT_EQ(+a->tw.w, 28);
    EXPECT_EQ(+a->tw.h, 24);
    EXPECT_EQ(+a->tpage, env.tpage);
    EXPECT_EQ(+a->dtd, 1);
    EXPECT_EQ(+a->dfe, 0);

    // SetDrawArea writes the exclusive corner: the area comes back whole.
    uint32_t area[8] = {};
    RECT r = {16, 32, 256, 128};
    SetDrawArea(area, &r);
    EXPECT_EQ(ParsePrimitive(area), 2);
    // Here the corner is 16 + 256 = 272, and 272 - 16 gives the full width. The pointer a still
    // refers to the active environment, which this second packet has changed.
    EXPECT_EQ(+a->clip.w, 256);
    EXPECT_EQ(+a->clip.h, 128);
    // The offset is not sign-extended.
    uint32_t ofs[8] = {};
    setlen(ofs, 1);
    setword(ofs, 0, 0xE5000000 | 0x7FF);
    ParsePrimitive(ofs);
    // The same bits in a vertex would mean -1; as a drawing offset they stay 2047.
    EXPECT_EQ(+a->ofs[0], 0x7FF);
}

TEST_F(Parser, BatchBreaks)
{
    auto sprite = [](PacketList& l, int x, uint32_t code = 0x64) {
        l.add({code << 24 | 0x808080, xy(x, 0), uv(0, 0, 0x7800), xy(8, 8)});
    };
    {
        PacketList l;
        sprite(l, 0);
        sprite(l, 50);
        walk(l);
        EXPECT_EQ(GPU_SplitCount(), 1);
        EXPECT_EQ(S(1).vertex_count, 12);
    }
    // A batch ends when something the renderer needs per batch changes: clip area, dfe, texture
    // format, texture, label, or the blending rate while semi-transparent. The drawing offset does
    // not end one, because it is already added to the vertices as they are made. Bit 0x02 of the
    // sprite code, set in 0x66, makes the sprite semi-transparent and its rate matter.
    struct Case {
        const char* name;
        std::vector<uint32_t> between; // one packet put between two sprites
        int batches;
        uint32_t code; // sprite command
    } cases[] = {
        {"nothing", {0x00000000, 0, 0}, 1, 0x64},
        {"drawing area", {0xE3000400}, 2, 0x64},
        {"same drawing area", {0xE3000000}, 1, 0x64},
        {"dfe", {0xE100000A}, 2, 0x64},
        {"texture format", {0xE100048A}, 2, 0x64},
        {"dither only", {0xE100060A}, 1, 0x64},
        {"rate of opaque sprites", {0xE100042A}, 1, 0x64},
        {"rate of semi-transparent sprites", {0xE100042A}, 2, 0x66},
        {"host texture", {0xB1000042, xy(64, 32)}, 2, 0x64},
        {"debug label", {0xB2000000, 0x1234, 0}, 2, 0x64},
        {"drawing offset", {0xE5000000 | 100}, 1, 0x64},
        {"texture window", {0xE2000421}, 1, 0x64},
    };
    for (const auto& k : cases) {
        recorder_install();
        // The 0xE1 words are written against this page, 0x0A. 0x048A adds 0x80 for another format,
        // 0x042A adds 0x20 for another rate, and 0x000A lacks the 0x400 that keeps dfe on.
        GPU_ActiveDrawEnv()->tpage = 10;
        PacketList l;
        sprite(l, 0, k.code);
        l.add_words(k.between);
        sprite(l, 50, k.code);
        walk(l);
        EXPECT_EQ(GPU_SplitCount(), k.batches) << k.name;
    }
}

TEST_F(Parser, BatchRecordsTheState)
{
    GPU_ActiveDrawEnv()->tpage = GetTPage(1, 2, 0, 0);
    PacketList l;
    l.add({0x66808080, xy(0, 0), uv(0, 0), xy(4, 4)}); // semi-transparent sprite
    l.add({0xB1000042, xy(64, 32)});
    l.add({0x64808080, xy(0, 0), uv(0, 0), xy(4, 4)});
    // A host texture stays selected until another 0xB1 command; handle 0 deselects it.
    l.add({0xB1000000, 0});
    l.add({0x62FFFFFF, xy(0, 0), xy(4, 4)}); // semi-transparent tile
    walk(l);
    ASSERT_EQ(GPU_SplitCount(), 3);
    // Real texture formats run from 0 to 3, so the placeholder's value matches none of them.
    EXPECT_EQ(S(0).format, 0xFFFF);
    // Rate 2 of the page becomes blend mode 3, which leaves 0 free for opaque batches.
    EXPECT_EQ(S(1).blend_mode, 3);
    EXPECT_EQ(S(1).format, 1);
    EXPECT_EQ(S(1).texture, RECORDER_VRAM_TEXTURE);
    EXPECT_EQ(S(2).format, 3);
    EXPECT_EQ(S(2).texture, 0x42u);
    // For a host texture the batch's texture window carries the size given in the command, 64 x
    // 32.
    EXPECT_EQ(+S(2).draw_env.tw.w, 64);
    EXPECT_EQ(+S(2).draw_env.tw.h, 32);
    EXPECT_EQ(S(3).texture, RECORDER_WHITE_TEXTURE);
    EXPECT_EQ(S(3).blend_mode, 3);
    // The two sprites before it made 6 vertices each.
    EXPECT_EQ(S(3).first_vertex, 12);
    EXPECT_EQ(S(3).vertex_count, 6);
    EXPECT_EQ(+S(3).disp_env.disp.w, 320);
    EXPECT_EQ(S(3).draw_prim, 0);

    // Flushing hands every batch to the renderer once, then starts over.
    FlushSplits();
    EXPECT_EQ(rec->flushes, 1);
    EXPECT_EQ(rec->uploaded.size(), 18u);
    ASSERT_EQ(rec->drawn.size(), 3u);
    EXPECT_EQ(rec->drawn[2].first_vertex, 12);
    EXPECT_EQ(rec->record_batches, 1);
    EXPECT_EQ(GPU_SplitCount(), 0);
    EXPECT_EQ(GPU_VertexCount(), 0);
    // The placeholder must be restored by the flush, ready for the next batch to be compared with
    // it.
    EXPECT_EQ(S(0).format, 0xFFFF);
}

TEST_F(Parser, BatchTableOverflowJoinsTheLastBatch)
{
    PacketList l;
    // Opaque and semi-transparent tiles alternate, so every tile asks for a batch of its own.
    for (int i = 0; i < MAX_DRAW_SPLITS + 3; i++)
        l.add({(i & 1 ? 0x62u : 0x60u) << 24, xy(0, 0), xy(1, 1)});
    std::string log = captured_log([&] { walk(l); });
    // Slot 0 is taken by the placeholder, which leaves MAX_DRAW_SPLITS - 1 batches for
    // MAX_DRAW_SPLITS + 3 tiles. The last four tiles therefore join the final batch, which ends up
    // with five.
    EXPECT_EQ(GPU_SplitCount(), MAX_DRAW_SPLITS - 1);
    EXPECT_NE(log.find("[Zaz-E] [AddSplit] - MAX_DRAW_SPLITS reached (too many blend modes, texture formats, "
                       "drawEnv clip rects, dfe switches), expect rendering errors\n"),
              std::string::npos);
    const Split& last = S(MAX_DRAW_SPLITS - 1);
    // The last batch has to reach the end of the vertices, or the tiles that joined it would not
    // be drawn at all.
    EXPECT_EQ(last.first_vertex + last.vertex_count, GPU_VertexCount());
    EXPECT_EQ(GPU_VertexCount(), 6 * (MAX_DRAW_SPLITS + 3));
}

TEST_F(Parser, VertexArrayNeverOverflows)
{
    PacketList l;
    const int tiles = MAX_VERTICES / 6 + 1; // one more than fits
    for (int i = 0; i < tiles; i++)
        l.add({0x60000000, xy(0, 0), xy(1, 1)});
    l.add({0x20000000, xy(0, 0), xy(1, 0), xy(0, 1)}); // a triangle still fits
    std::string log = captured_log([&] { walk(l); });
    // This count relies on MAX_VERTICES leaving a remainder of 4 when divided by 6. After the last
    // tile that fits, 4 places are free: the next tile needs 6 and is dropped, the triangle takes
    // 3, and one place stays empty.
    EXPECT_EQ(GPU_VertexCount(), MAX_VERTICES - 1);
    EXPECT_EQ(S(GPU_SplitCount()).vertex_count, MAX_VERTICES - 1);
    EXPECT_NE(log.find("MAX_VERTEX_BUFFER_SIZE reached"), std::string::npos);
    FlushSplits();
    EXPECT_EQ(rec->uploaded.size(), static_cast<size_t>(MAX_VERTICES - 1));
}

TEST_F(Parser, MultiPrimitivePacketsAndLengthMessages)
{
    // Two tiles in one packet: 3 + 3 words plus 3 for the second header.
    std::vector<uint32_t> words = {0x60FF0000, xy(0, 0), xy(2, 2), 0, 0, 3, 0x600000FF, xy(5, 5), xy(2, 2)};
    PacketList l;
    uint8_t* p = l.add_words(words, 9);
    // The second header lies 24 bytes in: 12 bytes of the packet's own header and three words of 4
    // bytes. It needs a length of its own, as the walk steps from one primitive to the next inside
    // the packet.
    setlen(p + 24, 3);
    EXPECT_EQ(captured_log([&] { walk(l); }), "");
    EXPECT_EQ(GPU_VertexCount(), 12);
    ASSERT_EQ(rec->packets.size(), 2u);
    EXPECT_EQ(rec->packets[1].packet, p);
    EXPECT_EQ(rec->packets[1].primitive, p + 24);
    EXPECT_EQ(rec->packets[1].first, 6);
    EXPECT_EQ(rec->packets[1].count, 6);

    // The number in the message is the count of bytes left between where parsing stopped and the
    // packet's stated end. The triangle needs 4 words but has 2, so nothing is consumed and all 12
    // + 8 = 20 bytes remain. The packet of 40 zero words spans 172 bytes; each empty primitive
    // takes a 12-byte header and 3 words, so seven of them use 168 and leave 4.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int len;
        const char* log;
        int vertices;
    } cases[] = {
        {"stated length one word long",
         {0x60FF0000, xy(0, 0), xy(2, 2), 0},
         4,
         "[Zaz-E] [ParsePrimitivesLinkedList] - did not output valid primitive or ptag length is not valid "
         "(diff=4)\n",
         6},
        {"primitive longer than the packet",
         {0x20FF0000, xy(0, 0), xy(2, 2), xy(0, 2)},
         2,
         "[Zaz-E] [ParsePrimitivesLinkedList] - did not output valid primitive or ptag length is not valid "
         "(diff=20)\n",
         0},
        {"draw mode without a window",
         {0xE100000A, 0},
         2,
         "[Zaz-E] [ParsePrimitivesLinkedList] - did not output valid primitive or ptag length is not valid "
         "(diff=4)\n",
         0},
        {"length above 32", std::vector<uint32_t>(40, 0), 40,
         "[Zaz-E] [ParsePrimitivesLinkedList] - got invalid tag length 40, code 0\n"
         "[Zaz-E] [ParsePrimitivesLinkedList] - did not output valid primitive or ptag length is not valid "
         "(diff=4)\n",
         0},
    };
    for (const auto& k : cases) {
        recorder_install();
        // Each packet in a heap block of exactly its stated size, so a read past it is caught.
        size_t bytes = 12 + 4 * static_cast<size_t>(k.len);
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
        memset(block.get(), 0, bytes);
        // Stops at the stated length as well, because the triangle case lists more words than its
        // block has room for.
        for (size_t i = 0; i < k.words.size() && i < static_cast<size_t>(k.len); i++)
            setword(block.get(), static_cast<int>(i), k.words[i]);
        setlen(block.get(), static_cast<unsigned>(k.len));
        termPrim(block.get());
        EXPECT_EQ(captured_log([&] { ParsePrimitivesLinkedList(block.get(), 0); }), k.log) << k.name;
        EXPECT_EQ(GPU_VertexCount(), k.vertices) << k.name;
    }
}

TEST_F(Parser, WalkEndsOnMalformedLists)
{
    // Empty entries draw nothing and open no batch.
    HostTag ot[16];
    ClearOTagR(ot, 16);
    // ClearOTagR links the entries from the last down to the first, so the walk has to start at
    // entry 15.
    ParsePrimitivesLinkedList(&ot[15], 0);
    EXPECT_EQ(GPU_SplitCount(), 0);
    // Even a walk that draws nothing raises this count once, whereas the null list at the end
    // leaves it alone.
    EXPECT_EQ(rec->uploads, 1);

    // Only the low byte of the length counts for the walk.
    PacketList l;
    // The stated length 0x100 has a low byte of 0, so the packet is treated as empty and its tile
    // is not drawn.
    l.add({0x60FF0000, xy(0, 0), xy(2, 2)}, 0x100);
    walk(l);
    EXPECT_EQ(GPU_VertexCount(), 0);

    // A null link ends the walk.
    PacketList n;
    uint8_t* p = n.add({0x60FF0000, xy(0, 0), xy(2, 2)});
    setaddr(p, nullptr);
    walk(n);
    EXPECT_EQ(GPU_VertexCount(), 6);

    // A list linked into a cycle stops after the walk's cap.
    HostTag cycle[2];
    ClearOTag(cycle, 2);
    // The last entry, which ended the list, now points back to the first.
    setaddr(&cycle[1], &cycle[0]);
    std::string log = captured_log([&] { ParsePrimitivesLinkedList(&cycle[0], 0); });
    EXPECT_NE(log.find("walk stopped"), std::string::npos);
    // Null does nothing at all.
    int uploads = rec->uploads;
    ParsePrimitivesLinkedList(nullptr, 0);
    EXPECT_EQ(rec->uploads, uploads);
}

TEST_F(Parser, TransfersInPackets)
{
    PacketList l;
    // A 3 x 2 load: 3 data words, then the terminator.
    l.add({0xA0000000, xy(500, 7), xy(3, 2), 0x00020001, 0x00040003, 0x00060005, 0x01000000});
    // A copy of (500, 7, 3, 2) to (1022, 100): clipped to two columns.
    l.add({0x01000000, 0x80000000, xy(500, 7), xy(1022, 100), xy(3, 2)});
    walk(l);
    const uint16_t* vram = GPU_VRAM();
    EXPECT_EQ(vram[7 * 1024 + 500], 1);
    // Pixels are packed two to a word with the low half first, giving rows 1 2 3 and 4 5 6; (502,
    // 8) is the sixth.
    EXPECT_EQ(vram[8 * 1024 + 502], 6);
    EXPECT_EQ(vram[100 * 1024 + 1022], 1);
    EXPECT_EQ(vram[101 * 1024 + 1023], 5);
    // The column that was clipped would have landed here, either by running on from row 100 or by
    // wrapping round in row 101.
    EXPECT_EQ(vram[101 * 1024 + 0], 0);
    EXPECT_EQ(rec->packets.size(), 2u);

    // A load whose pixels would lie past the packet's end loads nothing.
    recorder_install();
    PacketList big;
    // A 16 x 16 load needs 256 pixels, or 128 words, far more than the packet holds.
    big.add({0xA0000000, xy(0, 300), xy(16, 16), 0x7FFF7FFF, 0x01000000});
    walk(big);
    EXPECT_EQ(GPU_VRAM()[300 * 1024], 0);
    // A load packet of length 0 given as one primitive is reported unhandled.
    uint32_t zero[8] = {};
    setword(zero, 0, 0xA0000000);
    int consumed = -1;
    EXPECT_EQ(captured_log([&] { consumed = ParsePrimitive(zero); }),
              "[Zaz-E] [ParsePrimitive] - Unhandled zero length a0 primitive\n");
    EXPECT_EQ(consumed, 0);
}

TEST_F(Parser, SinglePrimitiveOfDrawPrim)
{
    PacketList l;
    uint8_t* p = l.add({0x60FF0000, xy(0, 0), xy(2, 2), 0, 0, 3, 0x600000FF, xy(5, 5), xy(2, 2)});
    // The packet holds two tiles, but in this mode parsing ends after the first, hence 6 vertices
    // and one recorded packet.
    ParsePrimitivesLinkedList(p, 1);
    EXPECT_EQ(GPU_VertexCount(), 6);
    EXPECT_EQ(S(1).draw_prim, 1);
    EXPECT_EQ(S(1).vertex_count, 6);
    ASSERT_EQ(rec->packets.size(), 1u);
    // A packet of length 0 reads nothing.
    setlen(p, 0);
    ParsePrimitivesLinkedList(p, 1);
    // Still the 6 vertices of the first call, since nothing emptied the tables in between.
    EXPECT_EQ(GPU_VertexCount(), 6);
}

TEST_F(Parser, ResetDropsEverything)
{
    PacketList l;
    l.add({0xB2000000, 0x1234, 0});
    l.add({0x60FF0000, xy(0, 0), xy(2, 2)});
    walk(l);
    EXPECT_EQ(S(1).debug_label, 0x1234u);
    // Compared with its earlier value, so that resets counted before this point do not matter.
    int resets = rec->record_resets;
    ResetSplits();
    EXPECT_EQ(rec->record_resets, resets + 1);
    EXPECT_EQ(GPU_VertexCount(), 0);
    EXPECT_EQ(GPU_SplitCount(), 0);
    PacketList m;
    m.add({0x60FF0000, xy(0, 0), xy(2, 2)});
    walk(m);
    EXPECT_EQ(GPU_SplitCount(), 1);
    // The label is parser state that outlives a batch, so a reset must clear it too, or it would
    // mark the next batch made.
    EXPECT_EQ(S(1).debug_label, 0u);
}

} // namespace
