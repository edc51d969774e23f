// Packet areas, ordering tables and the 2D sorts.
#include "gs_test_kit.h"

#include "console/geom/geom.h"
#include "console/gs/identity.h"
#include "console/gte/gte.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

GsSPRITE sprite(uint32_t attribute = 0)
{
    GsSPRITE s = {};
    s.attribute = attribute;
    s.x = 100;
    s.y = 80;
    s.w = 32;
    s.h = 16;
    s.tpage = 0x17;
    s.u = 8;
    s.v = 40;
    s.cx = 0x130;
    s.cy = 481;
    s.r = 0x10;
    s.g = 0x20;
    s.b = 0x30;
    s.scalex = s.scaley = 4096;
    return s;
}

TEST(GsOt, EntryClampsBelowTheOffsetAndBeyondTheTable)
{
    gs_test_reset();
    TestOt t(4, 10);
    struct {
        int depth, entry;
    } cases[] = {{3, 0}, {10, 0}, {12, 2}, {25, 15}, {100, 15}, {-70000, 0}};
    for (auto c : cases)
        EXPECT_EQ(GsOtEntry(&t.ot, c.depth) - t.tags.data(), c.entry) << c.depth;
}

TEST(GsOt, PacketsOfOneEntryAreDrawnInReverseOrderAndDeeperEntriesFirst)
{
    gs_test_reset();
    TestOt t(3);
    GsLINE a = {0, 1, 1, 2, 2, 0xFF, 0, 0}, b = {0, 3, 3, 4, 4, 0, 0xFF, 0}, c = {0, 5, 5, 6, 6, 0, 0, 0xFF};
    GsSortLine(&a, &t.ot, 2);
    GsSortLine(&b, &t.ot, 2);
    GsSortLine(&c, &t.ot, 6);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 6u);
    // Each line's draw-mode packet comes first in its entry.
    EXPECT_EQ(d[0].words[0], 0xE1000600u);
    EXPECT_EQ(d[1].words[0] & 0xFFFFFF, 0x0000FFu << 16); // c (blue)
    EXPECT_EQ(d[3].words[0] & 0xFFFFFF, 0x00FF00u); // b, linked after a
    EXPECT_EQ(d[5].words[0] & 0xFFFFFF, 0x0000FFu); // a
    EXPECT_EQ(d[5].words[1], pack_xy(1, 1));
    EXPECT_EQ(d[5].words[2], pack_xy(2, 2));
    EXPECT_EQ(d[5].len, 3);
}

TEST(GsOt, SortOtSplicesTheWholeSourceAtItsPoint)
{
    gs_test_reset();
    TestOt dst(3), src(2, 0, 5);
    GsLINE before = {0, 0, 0, 1, 1, 1, 1, 1}, inside1 = {0, 2, 0, 3, 1, 2, 2, 2}, inside2 = {0, 4, 0, 5, 1, 3, 3, 3},
           after = {0, 6, 0, 7, 1, 4, 4, 4}, same = {0, 8, 0, 9, 1, 5, 5, 5};
    GsSortLine(&before, &dst.ot, 7);
    GsSortLine(&same, &dst.ot, 5);
    GsSortLine(&after, &dst.ot, 1);
    GsSortLine(&inside1, &src.ot, 3);
    GsSortLine(&inside2, &src.ot, 0);
    EXPECT_EQ(GsSortOt(&src.ot, &dst.ot), &dst.ot);
    std::vector<int> reds;
    for (const Drawn& d : dst.drawn())
        if (d.code() == 0x40)
            reds.push_back(d.words[0] & 0xFF);
    EXPECT_EQ(reds, (std::vector<int> {1, 2, 3, 5, 4}));
}

TEST(GsOt, ClearOtDrawsFromTheLastEntry)
{
    gs_test_reset();
    TestOt t(2, 3, 9);
    EXPECT_EQ(t.ot.tag, &t.tags[3]);
    EXPECT_EQ(t.ot.offset, 3u);
    EXPECT_EQ(t.ot.point, 9u);
    EXPECT_TRUE(t.drawn().empty());
}

TEST(GsPacketArea, FifthAddressTakesTheAreaNextInTurn)
{
    gs_test_reset(); // 0x1000 holds the first area in turn
    void* area[5];
    const uint64_t keys[5] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000};
    for (int i = 0; i < 4; i++) {
        GsSetWorkBase(keys[i]);
        area[i] = GsGetPacketPointer();
    }
    GsSetWorkBase(keys[4]);
    area[4] = GsGetPacketPointer();
    EXPECT_EQ(area[4], area[0]);
    GsSetWorkBase(0x3000);
    EXPECT_EQ(GsGetPacketPointer(), area[2]);
    // 0x1000 comes back and gets the area next in turn, that of 0x2000.
    GsSetWorkBase(0x1000);
    EXPECT_EQ(GsGetPacketPointer(), area[1]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area[1]) % 16, 0u);
}

TEST(GsPacketArea, SelectionEmptiesAndAllocationRoundsTo16)
{
    gs_test_reset();
    uint8_t* a = static_cast<uint8_t*>(GsAllocPacket(20));
    uint8_t* b = static_cast<uint8_t*>(GsAllocPacket(1));
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(GsGetPacketPointer(), b + 16);
    GsSetWorkBase(0x1000);
    EXPECT_EQ(GsAllocPacket(16), a);
}

TEST(GsPacketArea, AFullAreaHandsOutNothingMoreAndKeepsLinkedPackets)
{
    gs_test_reset();
    TestOt t(1);
    GsLINE line = {0, 1, 2, 3, 4, 9, 9, 9};
    GsSortLine(&line, &t.ot, 0);
    std::vector<Drawn> before = t.drawn();
    testing::internal::CaptureStderr();
    int packets = 0;
    while (GsAllocPacket(0x10000))
        packets++;
    EXPECT_EQ(packets, 31); // 2 MiB less the line's 32 bytes
    EXPECT_EQ(GsAllocPacket(0x10000 - 32), nullptr);
    EXPECT_NE(GsAllocPacket(0x10000 - 64 + 1), nullptr);
    EXPECT_EQ(GsAllocPacket(1), nullptr);
    EXPECT_EQ(GsAllocPacket(SIZE_MAX), nullptr);
    GsSortLine(&line, &t.ot, 0);
    GsSPRITE s = sprite();
    GsSortSprite(&s, &t.ot, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "libgs: packet area full (2097152 bytes), the rest of the frame is dropped\n");
    std::vector<Drawn> after = t.drawn();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++)
        EXPECT_EQ(after[i].words, before[i].words);
}

// A table whose packets' area was handed out again (a frame that skipped its clear, a
// buffer index a script changed) links into the middle of newer packets. Drawing it, or
// splicing it, must not take their words for links: the walk goes only from packet to
// packet, and stops where a link leads into the middle of one.
TEST(GsPacketArea, ATableLinkingAnAreaHandedOutAgainFollowsNoStrayLink)
{
    for (const bool splice : {false, true}) {
        SCOPED_TRACE(splice ? "spliced into another table" : "drawn");
        gs_test_reset();
        TestOt stale(1);
        GsLINE a = {0, 1, 1, 2, 2, 9, 9, 9}, b = {0, 3, 3, 4, 4, 9, 9, 9};
        GsSortLine(&a, &stale.ot, 0);
        GsSortLine(&b, &stale.ot, 0);
        GsSetWorkBase(0x2000);
        GsSetWorkBase(0x1000); // the same area, handed out from its start again
        // A four-point polygon of 60 bytes over the old packets: every word of it a wild link.
        uint32_t words[15];
        for (uint32_t& w : words)
            w = 0x41414141u;
        words[3] = 0x3C414141u;
        TestOt fresh(1);
        for (int k = 0; k < 4; k++)
            GsSortPolyPrim(words, &fresh.ot, 0);
        if (splice) {
            TestOt into(1);
            GsSortOt(&stale.ot, &into.ot);
            DrawOTag(into.ot.tag);
        } else {
            DrawOTag(stale.ot.tag);
        }
        EXPECT_EQ(fresh.drawn().size(), 4u) << "the new packets are whole";
    }
}

TEST(GsSortClear, TileIsFirstAndWideFor24BitDisplays)
{
    gs_test_reset();
    TestOt t(3);
    GsLINE line = {0, 1, 2, 3, 4, 9, 9, 9};
    GsSortLine(&line, &t.ot, 7);
    GsSortClear(0x11, 0x22, 0x33, &t.ot);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].words, (std::vector<uint32_t> {0x60332211u, pack_xy(0, 0), pack_xy(320, 240)}));
    EXPECT_EQ(vorl_smooth_packet_id(d[0].packet), 0u);

    GsInitGraph(320, 240, 0, 0, 1);
    GsSwapDispBuff();
    TestOt t2(1);
    GsSortClear(0, 0, 0, &t2.ot);
    d = t2.drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].words[1], pack_xy(0, 240));
    EXPECT_EQ(d[0].words[2], pack_xy(480, 240));
}

TEST(GsSortClear, CoversTheActiveBufferInOffsetModeFour)
{
    gs_test_reset(4);
    GsSetOrign(160, 120);
    GsSwapDispBuff();
    TestOt t(1);
    GsSortClear(0, 0, 0, &t.ot);
    // The parser adds the drawing offset (160, 360): the tile starts at the buffer corner.
    EXPECT_EQ(t.drawn()[0].words[1], pack_xy(-160, -120));
}

TEST(GsSprite, FastSpriteGivesDrawModeThenSpriteWithOffset)
{
    gs_test_reset();
    GsSetOrign(5, 7);
    GsSwapDispBuff(); // GTE-side offset (5, 247)
    TestOt t(2);
    // Semi-transparent, rate 2, 8-bit, unmodulated.
    GsSPRITE s = sprite(1u << 30 | 2u << 28 | 1u << 24 | 1u << 6);
    GsSortFastSprite(&s, &t.ot, 1);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 2u);
    uint32_t page = 0x17 | 2 << 5 | 1 << 7;
    EXPECT_EQ(d[0].words, (std::vector<uint32_t> {0xE1000600u | page}));
    uint32_t clut = (0x130 >> 4) | 481 << 6;
    EXPECT_EQ(d[1].words,
              (std::vector<uint32_t> {0x67302010u, pack_xy(105, 327), 8u | 40u << 8 | clut << 16, pack_xy(32, 16)}));
    EXPECT_EQ(d[1].len, 4);
}

TEST(GsSprite, HiddenOrEmptySpritesSortNothing)
{
    gs_test_reset();
    TestOt t(1);
    GsSPRITE off = sprite(1u << 31), empty = sprite();
    empty.h = 0;
    GsSortFastSprite(&off, &t.ot, 0);
    GsSortSprite(&off, &t.ot, 0);
    GsSortSprite(&empty, &t.ot, 0);
    EXPECT_TRUE(t.drawn().empty());
}

TEST(GsSprite, PlainSortSpriteUsesTheHandle)
{
    gs_test_reset();
    TestOt t(1);
    GsSPRITE s = sprite();
    s.mx = 16;
    s.my = 8;
    GsSortSprite(&s, &t.ot, 0);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].words[1], pack_xy(84, 72));
}

struct Corner {
    int x, y, u, v;
};

void expect_polygon(const Drawn& d, uint32_t code, const Corner (&c)[4], const GsSPRITE& s)
{
    ASSERT_EQ(d.len, 9);
    EXPECT_EQ(d.words[0], code << 24 | 0x302010u);
    uint32_t clut = (s.cx >> 4 & 0x3F) | s.cy << 6;
    uint32_t page = (s.tpage & 0x1F) | ((s.attribute >> 28) & 3) << 5 | ((s.attribute >> 24) & 3) << 7;
    uint32_t high[4] = {clut, page, 0, 0};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(d.words[1 + 2 * k], pack_xy(c[k].x, c[k].y)) << "corner " << k;
        EXPECT_EQ(d.words[2 + 2 * k], c[k].u | c[k].v << 8 | high[k] << 16) << "corner " << k;
    }
}

// An unturned sprite with either mirror bit (23 left-right, 22 upside down) or both is a
// polygon whose texel corners swap accordingly; the sprite packet can't mirror.
TEST(GsSprite, MirroredWithoutRotationBuildsThePolygon)
{
    const struct {
        const char* what;
        uint32_t attribute;
        Corner c[4];
    } cases[] = {
        {"left-right", 1u << 23, {{100, 80, 39, 40}, {132, 80, 8, 40}, {100, 96, 39, 55}, {132, 96, 8, 55}}},
        {"upside down", 1u << 22, {{100, 80, 8, 55}, {132, 80, 39, 55}, {100, 96, 8, 40}, {132, 96, 39, 40}}},
        {"both", 1u << 23 | 1u << 22, {{100, 80, 39, 55}, {132, 80, 8, 55}, {100, 96, 39, 40}, {132, 96, 8, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gs_test_reset();
        TestOt t(1);
        GsSPRITE s = sprite(c.attribute);
        GsSortSprite(&s, &t.ot, 0);
        std::vector<Drawn> d = t.drawn();
        ASSERT_EQ(d.size(), 1u); // no draw-mode packet
        expect_polygon(d[0], 0x2C, c.c, s);
    }
}

TEST(GsSprite, QuarterTurnAboutTheHandle)
{
    gs_test_reset();
    TestOt t(1);
    GsSPRITE s = sprite(1u << 30 | 1u << 22);
    s.mx = 16;
    s.my = 8;
    s.rotate = 90 * 4096;
    GsSortSprite(&s, &t.ot, 0);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 1u);
    // (x, y) turns to (-y, x) about (100, 80); bit 22 swaps top and bottom rows of texels.
    const Corner c[4] = {{108, 64, 8, 55}, {108, 96, 39, 55}, {92, 64, 8, 40}, {92, 96, 39, 40}};
    expect_polygon(d[0], 0x2E, c, s);
}

TEST(GsSprite, ScaleStretchesTheColumns)
{
    gs_test_reset();
    TestOt t(1);
    GsSPRITE s = sprite();
    s.scalex = 8192;
    s.scaley = 2048;
    GsSortSprite(&s, &t.ot, 0);
    const Corner c[4] = {{100, 80, 8, 40}, {164, 80, 39, 40}, {100, 88, 8, 55}, {164, 88, 39, 55}};
    expect_polygon(t.drawn().at(0), 0x2C, c, s);
}

// A game that offsets by the drawing environment still sets a screen offset for its 3D
// scene (the centre of the screen). Turned, scaled and mirrored sprites land where the
// plain one does, offset only by what the 2D sorts add, and the scene's offset survives.
TEST(GsSprite, TransformedSpritesTakeThe2DOffsetNotTheScenes)
{
    struct Case {
        const char* name;
        uint16_t flags;
        uint32_t attribute;
        int16_t scale;
        int x0, y0; // first corner: top-left of the picture
    };
    // Mode 4: nothing added. Mode 0 after a swap with origin (5, 7): (5, 247) added.
    const Case cases[] = {
        {"mirrored, offset mode 4", 4, 1u << 23, 4096, 84, 72},
        {"half size, offset mode 4", 4, 0, 2048, 92, 76},
        {"mirrored, offset mode 0", 0, 1u << 23, 4096, 89, 319},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_test_reset(c.flags);
        if (c.flags == 0) {
            GsSetOrign(5, 7);
            GsSwapDispBuff();
        }
        if (c.flags == 4)
            SetGeomOffset(160, 120);
        const uint32_t scene_x = GTE_ReadControl(GTE_OFX), scene_y = GTE_ReadControl(GTE_OFY);
        TestOt t(1);
        GsSPRITE s = sprite(c.attribute);
        s.mx = 16;
        s.my = 8;
        s.scalex = s.scaley = c.scale;
        GsSortSprite(&s, &t.ot, 0);
        std::vector<Drawn> d = t.drawn();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].words[1], pack_xy(c.x0, c.y0));
        EXPECT_EQ(GTE_ReadControl(GTE_OFX), scene_x);
        EXPECT_EQ(GTE_ReadControl(GTE_OFY), scene_y);
    }
}

TEST(GsLine, GouraudLineWords)
{
    gs_test_reset();
    TestOt t(1);
    GsGLINE g = {1u << 30 | 3u << 28, 10, 20, 30, 40, 1, 2, 3, 4, 5, 6};
    GsSortGLine(&g, &t.ot, 0);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].words[0], 0xE1000600u | 3u << 5);
    EXPECT_EQ(d[1].words, (std::vector<uint32_t> {0x52030201u, pack_xy(10, 20), 0x060504u, pack_xy(30, 40)}));
}

TEST(GsPolyPrim, CopiesPolygonsWithTheOffsetAndIgnoresLines)
{
    gs_test_reset();
    GsSetOrign(5, 7);
    GsSwapDispBuff(); // GTE-side offset (5, 247)
    TestOt t(2);
    // Textured Gouraud triangle: positions at words 1, 4, 7.
    uint32_t packet[3 + 9] = {
        0, 0, 0, 0x34112233u, pack_xy(1, 2), 0x1234, 0x445566, pack_xy(3, 4), 0x5678, 0x778899, pack_xy(-6, 5), 0x9ABC};
    GsSortPolyPrim(packet, &t.ot, 3);
    uint32_t line[3 + 3] = {0, 0, 0, 0x40FFFFFFu, pack_xy(0, 0), pack_xy(9, 9)};
    GsSortPolyPrim(line, &t.ot, 3);
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].packet, static_cast<const void*>(packet));
    EXPECT_EQ(d[0].words,
              (std::vector<uint32_t> {0x34112233u, pack_xy(6, 249), 0x1234, 0x445566, pack_xy(8, 251), 0x5678, 0x778899,
                                      pack_xy(-1, 252), 0x9ABC}));
    EXPECT_EQ(t.entry_of(d[0].packet), 3);
}

TEST(GsTimInfo, ReadsClutAndImageBlocks)
{
    // 4-bit TIM with a CLUT block whose stated length is not a whole number of words.
    uint32_t tim[] = {0x10, 0x08, 12 + 32 + 2, pack_xy(0, 480), pack_xy(16, 1), 1,      2,     3, 4, 5, 6,
                      7,    8,    12 + 8,      pack_xy(640, 0), pack_xy(4, 2),  0xAAAA, 0xBBBB};
    GsIMAGE im = {};
    GsGetTimInfo(tim + 1, &im);
    EXPECT_EQ(im.pmode, 8u);
    EXPECT_EQ(im.cx, 0);
    EXPECT_EQ(im.cy, 480);
    EXPECT_EQ(im.cw, 16);
    EXPECT_EQ(im.ch, 1);
    EXPECT_EQ(im.clut, tim + 5);
    EXPECT_EQ(im.px, 640);
    EXPECT_EQ(im.pw, 4);
    EXPECT_EQ(im.ph, 2);
    EXPECT_EQ(im.pixel, tim + 16);

    uint32_t direct[] = {0x10, 0x02, 12 + 4, pack_xy(320, 8), pack_xy(1, 1), 0x7FFF};
    GsIMAGE im2 = {};
    GsGetTimInfo(direct + 1, &im2);
    EXPECT_EQ(im2.pmode, 2u);
    EXPECT_EQ(im2.px, 320);
    EXPECT_EQ(im2.py, 8);
    EXPECT_EQ(im2.pixel, direct + 5);
    EXPECT_EQ(im2.clut, nullptr);
}

TEST(GsDrawOt, TheParserSeesTheSortedPacketsInOrderWithTheirIdentities)
{
    SceneLog& log = gs_test_reset();
    TestOt t(2);
    GsSPRITE s = sprite();
    GsSortClear(0, 0, 0, &t.ot);
    GsSortFastSprite(&s, &t.ot, 1);
    GsSortFastSprite(&s, &t.ot, 0);
    GsDrawOt(&t.ot);
    EXPECT_EQ(log.begins, 1);
    std::vector<const void*> expected;
    for (const Drawn& d : t.drawn())
        expected.push_back(d.packet);
    ASSERT_EQ(log.packets.size(), 5u); // tile, two draw modes, two sprites
    EXPECT_EQ(log.packets, expected);
    EXPECT_EQ(vorl_smooth_packet_id(log.packets[0]), 0u);
    // The sprite packet is allocated before its draw-mode packet, which gets the next value.
    uint64_t first = vorl_smooth_packet_id(log.packets[2]);
    uint64_t second = vorl_smooth_packet_id(log.packets[4]);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(vorl_smooth_packet_id(log.packets[1]), first + 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(vorl_smooth_packet_kind(log.packets[1]), 1);
    EXPECT_EQ(vorl_smooth_packet_kind(log.packets[0]), 0);
}

} // namespace
