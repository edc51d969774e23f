// The recorders in place: sprites sorted by the graphics library, drawn through the
// parser, and TMD models whose transforms reach the recorder through its hook.
#include "console/geom/geom.h"
#include "console/gpu/backend.h"
#include "console/gs/gs.h"
#include "console/gs/hooks.h"
#include "console/gte/projection_note.h"
#include "tests/console/gs/gs_test_kit.h"
#include "tests/console/smooth/smooth_fixture.h"

#include <cmath>

namespace {

int s_open;
int begin_scene(void)
{
    if (s_open)
        return 0;
    s_open = 1;
    vorl_smooth_frame_begin();
    return 1;
}
void end_scene(void)
{
    if (!s_open)
        return;
    s_open = 0;
    vorl_smooth_frame_end();
}

class SmoothWiring : public SmoothTest {
protected:
    void SetUp() override
    {
        gs_test_reset();
        SmoothTest::SetUp();
        GpuBackend b = *GPU_Backend();
        b.BeginScene = begin_scene;
        b.EndScene = end_scene;
        GPU_SetBackend(&b);
        s_open = 0;
    }
    void TearDown() override
    {
        SmoothTest::TearDown();
        GPU_SetBackend(nullptr);
        GsSetNeighbours(nullptr);
        GTE_SetProjectionNote(nullptr);
    }
};

TEST_F(SmoothWiring, InstallKeepsTheOtherEntries)
{
    EXPECT_EQ(GPU_Backend()->BeginScene, begin_scene);
    EXPECT_EQ(GPU_Backend()->RecordPacket, vorl_smooth_record_packet);
    EXPECT_EQ(GPU_Backend()->RecordBatches, vorl_smooth_record_batches);
    EXPECT_NE(GsGetNeighbours()->ended_scene_count, nullptr);
    EXPECT_EQ(GsGetNeighbours()->record_model, vorl_smooth_record_model);
    EXPECT_EQ(GTE_SetProjectionNote(vorl_smooth_note_projection), vorl_smooth_note_projection);
    // Installing again does not wrap the clear twice.
    auto clear = GPU_Backend()->ClearRect;
    vorl_smooth_install();
    EXPECT_EQ(GPU_Backend()->ClearRect, clear);
}

TEST_F(SmoothWiring, SortedSpriteIsHalfWayBetweenTwoFrames)
{
    GsSPRITE s = {};
    s.w = 32;
    s.h = 16;
    s.tpage = 0x17;
    s.r = s.g = s.b = 128;
    s.y = 50;
    int xs[] = {100, 110, 130};
    for (int x : xs) {
        GsSetWorkBase(0x1000 + 0x800 * GsGetActiveBuff());
        s.x = static_cast<int16_t>(x);
        TestOt t(2);
        GsSortFastSprite(&s, &t.ot, 0);
        GsDrawOt(&t.ot);
        if (x == 100) {
            EXPECT_EQ(vorl_smooth_draw_between(0.5f), 0); // nothing to come from yet
        }
        GsSwapDispBuff();
    }
    // The scene of the last frame is ended; open one more and look at the pair 110 -> 130.
    ASSERT_EQ(smooth_current()->complete, 1);
    GsSetWorkBase(0x1000 + 0x800 * GsGetActiveBuff());
    s.x = 140;
    TestOt t(2);
    GsSortFastSprite(&s, &t.ot, 0);
    GsDrawOt(&t.ot);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    const std::vector<Vertex>& old_v = smooth_older()->groups[0].vertices;
    const std::vector<Vertex>& new_v = smooth_current()->groups[0].vertices;
    ASSERT_EQ(image().size(), new_v.size());
    ASSERT_FALSE(new_v.empty());
    EXPECT_EQ(new_v[0].x - old_v[0].x, 10);
    EXPECT_EQ(image()[0].x, old_v[0].x + 5);
    EXPECT_EQ(image()[0].y, new_v[0].y);
}

// A front-facing triangle, turned about the y axis by the given angle at z 1000.
void sort_turned_triangle(GsDOBJ2* object, double degrees)
{
    double a = degrees * 3.14159265358979323846 / 180;
    MATRIX m = {};
    int16_t c = static_cast<int16_t>(std::lround(4096 * std::cos(a)));
    int16_t sn = static_cast<int16_t>(std::lround(4096 * std::sin(a)));
    m.m[0][0] = c;
    m.m[0][2] = sn;
    m.m[1][1] = 4096;
    m.m[2][0] = static_cast<int16_t>(-sn);
    m.m[2][2] = c;
    m.t[2] = 1000;
    GsSetLsMatrix(&m);
    TestOt t(10);
    GsSortObject4(object, &t.ot, 0, nullptr);
    GsDrawOt(&t.ot);
}

TEST_F(SmoothWiring, SortedModelTurnsHalfWayBetweenTwoFrames)
{
    GsSetProjection(1000);
    TmdBuilder b;
    b.vertex(0, 0, 0);
    b.vertex(100, 0, 0);
    b.vertex(0, 100, 0);
    b.normal(0, 0, -4096);
    b.primitive(0x20, 1 | 2, {rgb(10, 20, 30), pair16(0, 1), pair16(2, 0)});
    std::vector<uint32_t> words = b.build();
    GsMapModelingData(words.data() + 1);
    GsDOBJ2 object = {};
    GsLinkObject4(words.data() + 3, &object, 0);
    for (double angle : {0.0, 60.0}) {
        GsSetWorkBase(0x1000 + 0x800 * GsGetActiveBuff());
        sort_turned_triangle(&object, angle);
        if (angle == 0.0)
            GsSwapDispBuff();
    }
    const SmoothGroup& g = smooth_current()->groups[0];
    ASSERT_EQ(g.entries.size(), 1u);
    ASSERT_EQ(g.entries[0].precise, 0); // found through the model hook
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    // The buffers alternate the GTE's screen offset between the two frames; the display
    // offset makes up for it. Vertex 0 sits at the origin, so it shows where the screen
    // centre is; vertex 1 (100, 0, 0) turned 30 degrees is at x = 100 cos 30,
    // z = 1000 - 100 sin 30.
    double a = 30 * 3.14159265358979323846 / 180;
    double want = g.vertices[0].x + 1000.0 * 100 * std::cos(a) / (1000 - 100 * std::sin(a));
    EXPECT_NEAR(image()[1].x + image()[1].frac_x / 128.0, want, 1.0);
    EXPECT_EQ(image()[1].y, g.vertices[1].y);
    EXPECT_EQ(image()[0].y, g.vertices[0].y);
}

TEST_F(SmoothWiring, GteProjectionsReachTheCacheByScreenPosition)
{
    MATRIX m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 4096;
    m.t[0] = 30;
    m.t[2] = 800;
    SetRotMatrix(&m);
    SetTransMatrix(&m);
    SetGeomScreen(400);
    SetGeomOffset(160, 120);
    SVECTOR v = {40, -20, 0, 0};
    int32_t sxy = 0, p = 0, flag = 0;
    RotTransPers(&v, &sxy, &p, &flag);
    uint32_t key = static_cast<uint32_t>(sxy);
    const auto& cache = smooth_state()->cache[smooth_state()->flush_counter & 1];
    ASSERT_EQ(cache.count(key), 1u);
    const SmoothCacheSlot& slot = cache.at(key);
    ASSERT_EQ(slot.count, 1);
    SmoothPoint c = vorl_smooth_camera_point(&slot.records[0]);
    EXPECT_FLOAT_EQ(c.x, 70.0f);
    EXPECT_FLOAT_EQ(c.y, -20.0f);
    EXPECT_FLOAT_EQ(c.z, 800.0f);
    EXPECT_FLOAT_EQ(slot.records[0].h, 400.0f);
    EXPECT_FLOAT_EQ(slot.records[0].ofx, 160.0f);
    // The exact projection agrees with the GTE's to within its rounding.
    EXPECT_NEAR(slot.records[0].h * c.x / c.z + slot.records[0].ofx, static_cast<int16_t>(sxy & 0xFFFF), 1.0);
    // With the switch off nothing is noted.
    vorl_smooth_set_enabled(0);
    v.vx = 140;
    RotTransPers(&v, &sxy, &p, &flag);
    EXPECT_EQ(cache.count(static_cast<uint32_t>(sxy)), 0u);
}

} // namespace
