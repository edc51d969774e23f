// In-between images of 2D objects: matching by identity and the blend on screen.
#include "console/gs/identity.h"
#include "tests/console/smooth/smooth_fixture.h"

#include <cmath>

namespace {

// Distinct fake packet addresses; never dereferenced.
const void* packet(uintptr_t n) { return reinterpret_cast<const void*>(0x10000 + n * 64); }

// Stamps a packet as the 2D sorts do (kind 1), under one object identity.
const void* stamped(uintptr_t n, uint64_t object)
{
    // The storage is static so that the same n gives the same address in both frames. n must stay
    // below 64.
    static uint64_t storage[64][8];
    const void* p = storage[n];
    // The object has to be set first, since the stamp call is given only the packet.
    vorl_smooth_set_object(object);
    vorl_smooth_stamp(p);
    return p;
}

class SmoothScreen : public SmoothTest {};

TEST_F(SmoothScreen, SpriteMovesLinearlyWithTheFraction)
{
    // The sprite goes from 100 to 110, and frac counts 128ths of a pixel: at 0.25 it stands at
    // 102.5, which is x 102 and frac 64. At 0.1 it lands on 101 exactly, so the fraction is 0.
    struct Case {
        float t;
        int x;
        int frac;
    } cases[] = {{0.5f, 105, 0}, {0.25f, 102, 64}, {0.75f, 107, 64}, {0.1f, 101, 0}};
    for (const Case& c : cases) {
        SetUp();
        record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
        record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
        ASSERT_EQ(vorl_smooth_draw_between(c.t), 1) << c.t;
        const Vertex& v = image().at(0);
        EXPECT_EQ(v.x, c.x) << c.t;
        EXPECT_EQ(v.frac_x, c.frac) << c.t;
        EXPECT_EQ(v.y, 50);
        // Vertex 3 starts the second triangle and is the top right corner, so it shows that the
        // whole sprite moves and keeps its width of 16.
        EXPECT_EQ(image().at(3).x, c.x + 16) << c.t;
    }
}

TEST_F(SmoothScreen, ImagePresentedThroughTheServicesInOrder)
{
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    // The newer frame is opened by hand to get a clear recorded ahead of its flush. It is left
    // open, because a pair whose newer frame has ended gives no image.
    vorl_smooth_frame_begin();
    vorl_smooth_record_clear(0, 0, 320, 240, 1, 2, 3);
    std::vector<TestPrim> prims = {{packet(1), sprite_vertices(110, 50, 16, 16)}};
    record_flush(prims);
    // Drops what recording noted, so that the list below holds the calls of the in-between image
    // alone.
    smooth_notes().calls.clear();
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    // The clear comes before the vertices because it was recorded before the flush. The hook runs
    // after the frame is presented and before the swap, and the screen viewport is set last.
    std::vector<std::string> want = {"begin_frame",   "clear_rect", "update_vertex_buffer", "draw_split",
                                     "present_frame", "draw_hook",  "swap_window",          "set_screen_viewport"};
    EXPECT_EQ(smooth_notes().calls, want);
    // The batch samples VRAM as the group saw it: snapshot 0 of the fake services.
    EXPECT_EQ(smooth_notes().drawn.at(0).texture, 700u);
    // Recording stays off while the image is drawn, and on after it.
    EXPECT_EQ(smooth_state()->between, 0);
}

TEST_F(SmoothScreen, FramePairsThatGiveNoImage)
{
    // Each case leaves the recorder or the services in a state where one condition for an image
    // fails. The lambdas capture nothing, so they convert to plain function pointers and reach the
    // state through the global accessors.
    struct Case {
        const char* name;
        void (*arrange)(void);
    } cases[] = {
        {"older frame still open",
         [] {
             vorl_smooth_frame_begin();
             std::vector<TestPrim> p = {{packet(1), sprite_vertices(100, 50, 16, 16)}};
             record_flush(p);
             vorl_smooth_frame_begin(); // reuses the unfinished record
             record_flush(p);
         }},
        {"newer frame already ended",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, true);
         }},
        {"no group in the newer frame",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             vorl_smooth_frame_begin();
         }},
        {"frame skipped between them",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             // The switch is off only while the middle frame begins and is on again before the
             // image is asked for, so the refusal comes from the gap between the frames and not
             // from the switch.
             vorl_smooth_set_enabled(0);
             vorl_smooth_frame_begin();
             vorl_smooth_set_enabled(1);
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
         }},
        {"older frame not the newer one's predecessor",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             // Moves the counter by hand, so the two records exist and are complete but are not
             // consecutive.
             smooth_state()->frame_sequence += 1; // a frame counted without a record
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
         }},
        {"no batch draws to the display",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             vorl_smooth_frame_begin();
             std::vector<TestPrim> p = {{packet(1), sprite_vertices(110, 50, 16, 16)}};
             // With dfe 0 the flush is still recorded as a group, but its only batch is not meant
             // for the display.
             record_flush(p, 0);
         }},
        {"parser holds batches",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
             // Set after both frames are recorded, so it is the drawing call that has to ask the
             // service and refuse.
             smooth_notes().batches_pending = 1;
         }},
        {"renderer drawing off-screen",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
             smooth_notes().on_screen = 0;
         }},
        {"switch off",
         [] {
             record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
             record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
             // Both frames are already recorded here, so the drawing call must check the switch
             // itself.
             vorl_smooth_set_enabled(0);
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        smooth_notes().calls.clear();
        EXPECT_EQ(vorl_smooth_draw_between(0.5f), 0) << c.name;
        // A refusal has to come before the first renderer call. A begin_frame without its present
        // and swap would leave the renderer in the middle of an image.
        EXPECT_TRUE(smooth_notes().calls.empty()) << c.name;
    }
}

TEST_F(SmoothScreen, FractionAtOrBeyondItsBoundsDrawsNothing)
{
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
    smooth_notes().calls.clear();
    // NAN is in the list because every ordered comparison with it is false: a test for t <= 0 or t
    // >= 1 would let it through.
    for (float t : {0.0f, 1.0f, -0.5f, 1.5f, NAN}) {
        EXPECT_EQ(vorl_smooth_draw_between(t), 0) << t;
    }
    EXPECT_TRUE(smooth_notes().calls.empty());
    // The same pair still gives an image just inside the bound, so the zeros above came from the
    // fraction and not from the frames.
    EXPECT_EQ(vorl_smooth_draw_between(0.999f), 1);
}

TEST_F(SmoothScreen, SwitchOffRecordsNothing)
{
    vorl_smooth_set_enabled(0);
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    // Comes after the frame has ended, where an upload would otherwise wait in pending_uploads.
    // That list is checked below along with the records.
    vorl_smooth_record_upload(0, 0, 16, 16);
    for (const SmoothRecord& r : smooth_state()->records) {
        EXPECT_EQ(r.group_count, 0);
        EXPECT_TRUE(r.uploads.empty());
        EXPECT_EQ(r.recording, 0);
    }
    EXPECT_TRUE(smooth_state()->pending_uploads.empty());
    EXPECT_TRUE(smooth_notes().snapshots.empty());
}

TEST_F(SmoothScreen, WhatStaysAtItsNewPlace)
{
    // 0: moved; 1: only in the newer frame; 2: twice in the older frame; 3: moved 97
    // pixels; 4: vertex count changed.
    record_frame({{packet(0), sprite_vertices(100, 50, 16, 16)},
                  {packet(2), sprite_vertices(10, 10, 8, 8)},
                  {packet(2), sprite_vertices(12, 10, 8, 8)},
                  {packet(3), sprite_vertices(0, 100, 8, 8)},
                  {packet(4), sprite_vertices(50, 150, 8, 8)},
                  {packet(5), sprite_vertices(200, 200, 8, 8)}},
                 true);
    // Cut from six vertices to three, so packet 4 matches by address but its vertices can't be
    // paired one to one.
    std::vector<Vertex> three = sprite_vertices(60, 150, 8, 8);
    three.resize(3);
    record_frame({{packet(0), sprite_vertices(110, 50, 16, 16)},
                  {packet(1), sprite_vertices(30, 30, 8, 8)},
                  {packet(2), sprite_vertices(20, 10, 8, 8)},
                  {packet(3), sprite_vertices(97, 100, 8, 8)},
                  {packet(4), three}},
                 false);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    const std::vector<Vertex>& v = image();
    // Four sprites of six vertices and one primitive of three make 27. Packet 5 adds nothing, as
    // the image is built from the newer frame's primitives.
    ASSERT_EQ(v.size(), 27u); // the object only in the older frame is not drawn
    EXPECT_EQ(v[0].x, 105);
    EXPECT_EQ(v[6].x, 30);
    // The older frame has packet 2 at both 10 and 12, so there is no single place to start from. A
    // blend would give 15 or 16 instead of 20.
    EXPECT_EQ(v[12].x, 20);
    // A blend from 0 to 97 would put the sprite at 48.
    EXPECT_EQ(v[18].x, 97);
    EXPECT_EQ(v[24].x, 60);
}

TEST_F(SmoothScreen, SpritesOfTheSortsKeepTheirTexture)
{
    // Kind 1 packets move only when texture position, page and CLUT are unchanged.
    struct Case {
        const char* name;
        uint16_t clut;
        int u;
        uint16_t page;
        int x;
    } cases[] = {
        {"same texture", 0x40, 0, 5, 105},
        {"other CLUT", 0x41, 0, 5, 110},
        {"other texture position", 0x40, 16, 5, 110},
        {"other page", 0x40, 0, 6, 110},
    };
    for (const Case& c : cases) {
        SetUp();
        // Both frames are opened by hand so that the packet is stamped inside the frame that
        // records it. The same slot and object are used twice, which leaves the texture as the
        // only thing that can stop the match.
        vorl_smooth_frame_begin();
        std::vector<TestPrim> a = {{stamped(0, 99), sprite_vertices(100, 50, 16, 16, 0, 0, 0x40, 5)}};
        record_flush(a);
        vorl_smooth_frame_end();
        vorl_smooth_frame_begin();
        std::vector<TestPrim> b = {{stamped(0, 99), sprite_vertices(110, 50, 16, 16, c.u, 0, c.clut, c.page)}};
        record_flush(b);
        // Makes sure the stamp was recognised. Without kind 1 the cases would not be testing the
        // texture rule.
        ASSERT_EQ(smooth_current()->groups[0].entries.at(0).kind, 1) << c.name;
        ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1) << c.name;
        EXPECT_EQ(image().at(0).x, c.x) << c.name;
    }
}

TEST_F(SmoothScreen, ReuploadedTextureAreaStopsTheBlend)
{
    // The sprite samples page 1 (x 64) texels 0..15, 0..15: VRAM 64..79, 0..15. Page bits
    // of blending and colour depth do not move the page.
    const uint16_t page = 1 | 0x20 | 0x100;
    // The rectangles probe the edges of the sampled area. The one at 79, 15 covers just its last
    // texel, and the one at 60 with width 5 reaches only column 64, yet both must stop the blend.
    // Those starting at x 80 or y 16 touch it from outside and must not. Row 256 has the same x
    // but belongs to the other page row.
    struct Case {
        const char* name;
        int when; // 0 older frame, 1 between the frames, 2 newer frame
        uint16_t x, y, w, h;
        int x_after;
    } cases[] = {
        {"upload in the older frame", 0, 70, 5, 4, 4, 110},  {"upload between the frames", 1, 79, 15, 1, 1, 110},
        {"upload in the newer frame", 2, 60, 0, 5, 1, 110},  {"upload beside the texels", 2, 80, 0, 16, 16, 105},
        {"upload below the texels", 2, 64, 16, 16, 16, 105}, {"upload on the other page row", 0, 64, 256, 16, 16, 105},
    };
    for (const Case& c : cases) {
        SetUp();
        vorl_smooth_frame_begin();
        if (c.when == 0)
            vorl_smooth_record_upload(c.x, c.y, c.w, c.h);
        std::vector<TestPrim> a = {{packet(1), sprite_vertices(100, 50, 16, 16, 0, 0, 0, page)}};
        record_flush(a);
        vorl_smooth_frame_end();
        // No frame is open at this point, yet the upload must still count for the pair around it.
        if (c.when == 1)
            vorl_smooth_record_upload(c.x, c.y, c.w, c.h);
        vorl_smooth_frame_begin();
        if (c.when == 2)
            vorl_smooth_record_upload(c.x, c.y, c.w, c.h);
        std::vector<TestPrim> b = {{packet(1), sprite_vertices(110, 50, 16, 16, 0, 0, 0, page)}};
        record_flush(b);
        ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1) << c.name;
        EXPECT_EQ(image().at(0).x, c.x_after) << c.name;
    }
}

TEST_F(SmoothScreen, UploadsPilingUpBetweenFramesStillStopTheBlend)
{
    const uint16_t page = 1;
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16, 0, 0, 0, page)}}, true);
    // A long loading loop: many small uploads far from the sprite's texels, then one on them.
    for (int i = 0; i < 10000; i++)
        vorl_smooth_record_upload(static_cast<uint16_t>(512 + i % 256), 300, 1, 1);
    // Arrives when the list has already been full, so uploads past the limit can't simply be
    // dropped: this one hits the sprite's first texel.
    vorl_smooth_record_upload(64, 0, 1, 1);
    EXPECT_LE(smooth_state()->pending_uploads.size(), 4096u);
    record_frame({{packet(1), sprite_vertices(110, 50, 16, 16, 0, 0, 0, page)}}, false);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    // 110 is the newer place. A lost upload would show as the blend, 105.
    EXPECT_EQ(image().at(0).x, 110);
}

TEST_F(SmoothScreen, NinthFlushOverflowsThatFrameAndTheNext)
{
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    // Forgets the snapshot of the first frame, so the check below sees the overflowing frame
    // alone.
    smooth_notes().snapshots.clear();
    vorl_smooth_frame_begin();
    for (int i = 0; i < 9; i++) {
        std::vector<TestPrim> p = {{packet(1), sprite_vertices(110, 50, 16, 16)}};
        record_flush(p);
    }
    EXPECT_EQ(smooth_current()->group_count, 8);
    EXPECT_EQ(smooth_current()->overflow, 1);
    // Each of the eight groups gets its own snapshot number, and the ninth flush takes none.
    EXPECT_EQ(smooth_notes().snapshots, (std::vector<int> {0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(vorl_smooth_draw_between(0.5f), 0);
    vorl_smooth_frame_end();
    record_frame({{packet(1), sprite_vertices(120, 50, 16, 16)}}, false);
    // This frame is fine in itself, but its older partner is the overflowed one, whose groups are
    // incomplete.
    EXPECT_EQ(vorl_smooth_draw_between(0.5f), 0);
    vorl_smooth_frame_end();
    record_frame({{packet(1), sprite_vertices(130, 50, 16, 16)}}, false);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    // Two complete frames in a row are enough to recover: half-way from 120 to 130.
    EXPECT_EQ(image().at(0).x, 125);
}

TEST_F(SmoothScreen, EveryGroupAndOnlyItsDisplayBatchesAreDrawn)
{
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    vorl_smooth_frame_begin();
    std::vector<TestPrim> first = {{packet(2), sprite_vertices(0, 0, 8, 8)}};
    // This group has no display batch. Its vertices are still uploaded, but there must be no
    // draw_split for it.
    record_flush(first, 0);
    // Recorded between the two flushes, so it has to be replayed between the two groups and not at
    // the start of the image.
    vorl_smooth_record_clear(0, 0, 8, 8, 0, 0, 0);
    std::vector<TestPrim> second = {{packet(1), sprite_vertices(110, 50, 16, 16)}};
    record_flush(second);
    smooth_notes().calls.clear();
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    std::vector<std::string> want = {"begin_frame",        "update_vertex_buffer", "clear_rect", "update_vertex_buffer",
                                     "draw_split",         "present_frame",        "draw_hook",  "swap_window",
                                     "set_screen_viewport"};
    EXPECT_EQ(smooth_notes().calls, want);
    // The fake service returns texture * 100 + k, so batch texture 7 with snapshot 1 gives 701. As
    // the first batch drawn, it also shows that nothing was drawn for group 0.
    EXPECT_EQ(smooth_notes().drawn.at(0).texture, 701u); // snapshot of group 1
    EXPECT_EQ(image().at(0).x, 105);
}

TEST_F(SmoothScreen, MatchMapIsBuiltOncePerFramePair)
{
    record_frame({{packet(1), sprite_vertices(100, 50, 16, 16)}}, true);
    record_frame({{packet(1), sprite_vertices(110, 50, 16, 16)}}, false);
    ASSERT_EQ(vorl_smooth_draw_between(1.0f / 3), 1);
    // Remembers which pair the map was built for. The second image uses another fraction of the
    // same pair and must leave this value alone.
    uint32_t built = smooth_state()->match_sequence;
    ASSERT_EQ(vorl_smooth_draw_between(2.0f / 3), 1);
    EXPECT_EQ(smooth_state()->match_sequence, built);
    // Two thirds of the way from 100 to 110 is 106.67. The whole pixel is 106 and the rest goes
    // into frac_x.
    EXPECT_EQ(image().at(0).x, 106);
    // Ending the frame turns it into the older one of a new pair, so the map has to be built again
    // and the sprite now starts from 110.
    vorl_smooth_frame_end();
    record_frame({{packet(1), sprite_vertices(120, 50, 16, 16)}}, false);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    EXPECT_NE(smooth_state()->match_sequence, built);
    EXPECT_EQ(image().at(0).x, 115);
}

} // namespace
