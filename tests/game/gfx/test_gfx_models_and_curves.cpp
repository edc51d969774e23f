// The graphics core's model, vertex-morph and curve routines: model ids and links,
// matrices from rotations, where a model's origin lands on the screen, TMD vertices and
// normals in console memory, morph steps, Bézier curves against de Casteljau's
// construction, and the screen-edge test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "console/geom/geom.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/gfx/gfx_test_models.h"

namespace {

// ---- Curves ----

CurvePoint lerp(const CurvePoint& a, const CurvePoint& b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The curve's point by repeated linear interpolation of the control points.
CurvePoint de_casteljau(std::vector<CurvePoint> p, double t)
{
    // Each pass replaces the points by the blends of neighbours, one fewer than before, until p[0]
    // is the curve's point; 12 points take 11 passes. Working in place is sound because p[i + 1]
    // is still the old value when p[i] is computed. The list is passed by value, so the caller's
    // control points survive, and it must not be empty.
    for (size_t level = p.size(); level > 1; level--)
        for (size_t i = 0; i + 1 < level; i++)
            p[i] = lerp(p[i], p[i + 1], t);
    return p[0];
}

TEST(Bezier, WeightsAreBinomials)
{
    // Point k of twelve is scaled by the binomial coefficient C(11, k). With x = 1 the output
    // shows the weights themselves, such as 55 for k = 2, while y and z show that the same weight
    // reaches the other coordinates.
    std::vector<CurvePoint> ones(12, CurvePoint {1, 2, -1}), out(12);
    bezier_weight_points(12, ones.data(), out.data());
    const int c[12] = {1, 11, 55, 165, 330, 462, 462, 330, 165, 55, 11, 1};
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(out[k].x, c[k]) << k;
        EXPECT_EQ(out[k].y, 2.0 * c[k]) << k;
        EXPECT_EQ(out[k].z, -c[k]) << k;
    }
}

TEST(Bezier, WeightedCurveIsDeCasteljausAndStartsAndEndsOnItsControlPoints)
{
    // The fixed seed gives the same curves on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-5000, 5000);
    for (int n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        std::vector<CurvePoint> control(n), weighted(n);
        for (CurvePoint& p : control)
            p = {coord(rng), coord(rng), coord(rng)};
        // bezier_eval expects points that already carry their binomial weights, so the weighting
        // has to come first; the plain control points go to de_casteljau.
        bezier_weight_points(n, control.data(), weighted.data());
        for (double t : {0.0, 0.125, 0.3, 0.5, 0.77, 1.0}) {
            CurvePoint got;
            bezier_eval(n, weighted.data(), &got, t);
            CurvePoint want = de_casteljau(control, t);
            // The two methods round differently, and with coordinates up to 5000 exact equality of
            // doubles cannot be expected.
            EXPECT_NEAR(got.x, want.x, 1e-6) << t;
            EXPECT_NEAR(got.y, want.y, 1e-6) << t;
            EXPECT_NEAR(got.z, want.z, 1e-6) << t;
        }
        // The ends are compared exactly. The first and last weights are 1, so the weighted end
        // points equal the control points, and no other point may leave a trace at t = 0 or t = 1.
        CurvePoint start, end;
        bezier_eval(n, weighted.data(), &start, 0.0);
        bezier_eval(n, weighted.data(), &end, 1.0);
        EXPECT_EQ(start.x, weighted[0].x);
        EXPECT_EQ(start.z, weighted[0].z);
        EXPECT_EQ(end.x, weighted[n - 1].x) << "t = 1 gives the last weighted point";
        EXPECT_EQ(end.y, control[n - 1].y);
    }
}

// ---- Morphs ----

TEST(Morph, StepsAreTruncatedShares)
{
    // The third vertex spans the whole 16-bit range: 32767 - (-32768) is 65535, which fits an
    // SVECTOR component only after the division by the four steps (16383).
    std::vector<SVECTOR> from = {{0, 0, 0, 0}, {10, -10, 7, 0}, {-32768, 32767, 5, 0}};
    std::vector<SVECTOR> to = {{10, -10, 3, 0}, {0, 0, 7, 0}, {32767, -32768, 5, 0}};
    morph_start(to.data(), from.data(), 4, 3);
    EXPECT_EQ(game_var<s32>(VAR_g_interp_steps_left), 4);
    EXPECT_EQ(game_var<s32>(VAR_g_interp_count), 3);
    const SVECTOR* d = game_ptr<SVECTOR>(VAR_g_interp_deltas);
    // 10 / 4 gives 2 and -10 / 4 gives -2; rounding down would give -3 and make the two directions
    // differ. The difference of 3 is lost altogether.
    EXPECT_EQ((std::vector<int> {d[0].vx, d[0].vy, d[0].vz}), (std::vector<int> {2, -2, 0})) << "toward zero";
    EXPECT_EQ((std::vector<int> {d[2].vx, d[2].vy}), (std::vector<int> {16383, -16383}));
    std::vector<SVECTOR> v = from;
    for (int i = 0; i < 4; i++)
        morph_step(v.data());
    EXPECT_EQ(game_var<s32>(VAR_g_interp_steps_left), 0);
    // The remainder is not made up in the last step: four steps of 2 end at 8, not at the target's
    // 10. Code that needs the exact target has to set it afterwards.
    EXPECT_EQ((std::vector<int> {v[0].vx, v[0].vy, v[0].vz}), (std::vector<int> {8, -8, 0}));
    EXPECT_EQ((std::vector<int> {v[1].vx, v[1].vy, v[1].vz}), (std::vector<int> {2, -2, 7}));
    EXPECT_EQ((std::vector<int> {v[2].vx, v[2].vy}), (std::vector<int> {-32768 + 4 * 16383, 32767 - 4 * 16383}));
}

TEST(Morph, AtMostTheTableIsUsedAndNoFramesDividesByOne)
{
    std::vector<SVECTOR> from(300, SVECTOR {0, 0, 0, 0}), to(300, SVECTOR {6, 6, 6, 0});
    // The table has 256 entries of 8 bytes. The other 44 of the 300 vertices would land in the 8 *
    // 44 bytes behind it, so exactly those are kept for comparison.
    u8* after = game_ptr<u8>(VAR_g_interp_deltas + 256 * 8);
    std::vector<u8> kept(after, after + 8 * 44);
    morph_start(to.data(), from.data(), 3, 300);
    EXPECT_EQ(game_var<s32>(VAR_g_interp_count), 256);
    EXPECT_EQ(std::vector<u8>(after, after + 8 * 44), kept) << "nothing past the 256 entries";
    std::vector<SVECTOR> v = from;
    // The step uses the clamped count as well: vertex 255 moves by 6 / 3 = 2, and vertex 256 stays
    // where it was.
    morph_step(v.data());
    EXPECT_EQ(v[255].vx, 2);
    EXPECT_EQ(v[256].vx, 0);
    // With 0 frames the delta is the whole difference of 6, yet no steps are left to count.
    morph_start(to.data(), from.data(), 0, 1);
    EXPECT_EQ(game_ptr<SVECTOR>(VAR_g_interp_deltas)[0].vx, 6);
    EXPECT_EQ(game_var<s32>(VAR_g_interp_steps_left), 0);
}

TEST(ScreenEdge, MarginsCountFromTheScreensEdges)
{
    // A point is outside when it lies on or beyond the line the margin moves outward. With margin
    // 0, x = 0 and x = 320 are outside and 1 to 319 inside; with margin 20 the limits become -20
    // and 340, and for y -20 and 260.
    struct Case {
        s16 x, y;
        int margin, outside;
    } cases[] = {
        {0, 100, 0, 1},    {1, 100, 0, 0},    {319, 100, 0, 0},  {320, 100, 0, 1},  {100, 0, 0, 1},
        {100, 239, 0, 0},  {100, 240, 0, 1},  {-20, 100, 20, 1}, {-19, 100, 20, 0}, {339, 100, 20, 0},
        {340, 100, 20, 1}, {100, 259, 20, 0}, {100, 260, 20, 1}, {100, -20, 20, 1},
    };
    for (const Case& c : cases) {
        ScreenPoint p = {c.x, c.y};
        EXPECT_EQ(screen_point_outside(&p, c.margin), c.outside) << c.x << "," << c.y << " margin " << c.margin;
    }
}

// ---- Models ----

// A TMD of `objects` objects, each with three vertices and one normal, laid at `address`
// in console memory, which the program registers with the graphics library at start.
u32* tmd_in_arena(u32 address, u32 objects)
{
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    // The header is three words, an id, a flag word and the object count, so the object table
    // begins at tmd + 3.
    std::vector<u32> w = {0x41, 0, objects};
    // Offsets count bytes from the object table; each object's data takes 40 bytes.
    for (u32 k = 0; k < objects; k++) {
        // A table entry is 7 words, 28 bytes, so the data starts at 28 * objects. For three
        // objects, the second one's vertices are at 84 + 40 = 124 and its normal at 148, behind
        // three vertices of 8 bytes each.
        const u32 vertices = 28 * objects + 40 * k;
        w.insert(w.end(), {vertices, 3, vertices + 24, 1, 0, 0, 0});
    }
    for (u32 k = 0; k < objects; k++) {
        // Four vectors of four 16-bit values: the vertices (1, 2, 3), (4, 5, 6) and (7, 8, 9),
        // then a unit normal along z, where 4096 stands for 1. The two zero words added below pad
        // these 32 bytes to 40.
        const s16 data[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 4096, 0};
        u32 packed[8];
        std::memcpy(packed, data, sizeof packed);
        w.insert(w.end(), packed, packed + 8);
        w.insert(w.end(), {0, 0});
    }
    // Nothing is checked here, so the caller must pick an address with room for 12 + 68 * objects
    // bytes.
    std::memcpy(arena_at(address), w.data(), 4 * w.size());
    return game_ptr<u32>(address);
}

TEST(Models, LinkingGivesIdsAndHangsTheModelFromItsParent)
{
    // The model takes the counter's value as its id, and the counter then moves on by the number
    // of objects: 5 + 3 = 8.
    game_var<s32>(VAR_g_dobj_id_next) = 5;
    GameModel m {}, empty {};
    u32* tmd = tmd_in_arena(0x80180000, 3);
    model_map_tmd(tmd, &m);
    EXPECT_EQ(m.object_count, 3);
    EXPECT_EQ(m.objects, tmd + 3);
    EXPECT_EQ(tmd[1] & 1, 1u) << "mapped";
    // A nonzero attribute shows that linking clears it.
    m.object.attribute = 0xD0000000;
    GsCOORDINATE2 root;
    GsInitCoordinate2(nullptr, &root);
    model_link_objects(&m, &root);
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(game_var<s32>(VAR_g_dobj_id_next), 8);
    // Two entries of 7 words lie before the third object, hence the 14.
    EXPECT_EQ(m.object.tmd, tmd + 3 + 14) << "linked to the last object";
    EXPECT_EQ(m.object.attribute, 0u);
    EXPECT_EQ(m.object.coord2, &m.coord);
    EXPECT_EQ(m.coord.super, &root);

    // The empty model is given the id 8, but with no objects to count the counter stays at 8, so
    // the next model gets the same id.
    empty.object.attribute = 0x40;
    model_link_objects(&empty, nullptr);
    EXPECT_EQ(empty.id, 8);
    EXPECT_EQ(game_var<s32>(VAR_g_dobj_id_next), 8);
    EXPECT_EQ(empty.object.attribute, 0x40u) << "a model without objects is left as it was";
    EXPECT_EQ(empty.object.coord2, nullptr);
}

// A TMD whose count word (a patch's or a script's) claims objects beyond console memory
// links none of them: the model stays empty rather than pointing the graphics library past
// the arena. A count whose objects all fit still links the last.
TEST(Models, ACountLeadingOutOfConsoleMemoryLinksNothing)
{
    // The largest count is there for overflow: 28 * 0x7FFFFFFF wraps to -28 in 32 bits, so a bound
    // computed that way would point just below the table and seem to fit.
    const struct {
        const char* name;
        u32 count;
        bool linked;
    } cases[] = {
        {"all objects fit", 3, true},
        {"one object past the arena's end", 0, false}, // set below: the count that just fails
        {"the largest count", 0x7FFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The TMD's table ends 3 objects' room before the arena's end.
        const u32 table_at = kArenaConsoleBase + kArenaSize - 3 * 28;
        // The table starts 84 bytes before the arena's end and the TMD 12 bytes earlier, for its
        // header. Three entries end exactly at the arena's end; a fourth would begin there. The
        // one real object needs 28 + 40 = 68 bytes and fits.
        u32* tmd = tmd_in_arena(table_at - 12, 1);
        GameModel m {};
        // Mapping sees the true count of one. The claimed count is put into the model afterwards,
        // so it is model_link_objects that has to deal with it.
        model_map_tmd(tmd, &m);
        m.object_count = c.count ? static_cast<s32>(c.count) : 4;
        model_link_objects(&m, nullptr);
        // A refused model is left with a count of 0, like one that never had objects.
        EXPECT_EQ(m.object_count != 0, c.linked);
        if (c.linked)
            EXPECT_EQ(m.object.tmd, tmd + 3 + 14);
        else
            EXPECT_EQ(m.object.tmd, nullptr);
    }
}

TEST(Models, MatricesComeFromTheRotationWithTheTranslationKept)
{
    MATRIX& templ = game_var<MATRIX>(VAR_g_zero_matrix);
    templ = MATRIX {};
    // The odd pad value marks the template matrix: finding it in the model later shows that
    // model_init_coord copied the template and that the update left that part alone.
    templ.pad = 0x1234;
    GameModel m {};
    model_init_coord(&m);
    m.rotation = {100, 1024, -300, 0};
    m.coord.coord.t[0] = 11;
    m.coord.coord.t[1] = -22;
    m.coord.coord.t[2] = 33;
    // A coordinate system with a nonzero flag counts as already worked out in the graphics
    // library, so the update has to clear it or the new rotation would not be used.
    m.coord.flag = 99;
    model_update_matrix(&m);
    MATRIX want;
    RotMatrix(&m.rotation, &want);
    // The comparison covers the 3 x 3 rotation part alone; the translation in want is not set.
    EXPECT_EQ(std::memcmp(m.coord.coord.m, want.m, sizeof want.m), 0);
    EXPECT_EQ((std::vector<int> {m.coord.coord.t[0], m.coord.coord.t[1], m.coord.coord.t[2]}),
              (std::vector<int> {11, -22, 33}));
    EXPECT_EQ(m.coord.coord.pad, 0x1234);
    EXPECT_EQ(m.coord.flag, 0u);

    // A pair has one rotation for two coordinate systems under the same parent. After the update
    // both hold the same rotation matrix, while each keeps its own translation. The angle 2048 is
    // half a turn, as 4096 is a full one.
    ModelPair pair {};
    GsCOORDINATE2 parent;
    GsInitCoordinate2(nullptr, &parent);
    model_pair_init_coords(&pair, &parent);
    EXPECT_EQ(pair.a.super, &parent);
    EXPECT_EQ(pair.b.super, &parent);
    pair.rotation = {0, 0, 2048, 0};
    pair.b.coord.t[0] = 500;
    model_pair_update_matrices(&pair);
    RotMatrix(&pair.rotation, &want);
    EXPECT_EQ(std::memcmp(pair.a.coord.m, want.m, sizeof want.m), 0);
    EXPECT_EQ(std::memcmp(pair.b.coord.m, want.m, sizeof want.m), 0);
    EXPECT_EQ(pair.b.coord.t[0], 500);
    EXPECT_EQ(pair.a.coord.t[0], 0);
}

// The screen, the view from (0, 0, -1000) toward the origin and the projection of the
// game's camera.
void straight_view()
{
    GsInitGraph(320, 240, 4, 1, 0);
    GsInit3D();
    GsRVIEW2 view = {0, 0, -1000, 0, 0, 0, 0, nullptr};
    GsSetRefView2(&view);
    GsSetProjection(350);
}

TEST(Models, OriginsProjectThroughTheCameraAndDepthZeroCountsAsForty)
{
    straight_view();
    // With the camera 1000 units back, sx is 160 + x * 350 / (z + 1000), and sy likewise from 120.
    // So x = 100 at z = 0 gives 160 + 35 = 195. At z = -1000 the depth is 0 and 40 takes its
    // place: 8 * 350 / 40 = 70 gives 230. The last case has 52.5 cut to 52.
    struct Case {
        s32 x, y, z;
        s16 sx, sy;
    } cases[] = {
        {0, 0, 0, 160, 120},     {100, 0, 0, 195, 120},   {0, -200, 0, 160, 50},
        {8, -4, -1000, 230, 85}, {-8, 4, -1000, 90, 155}, {300, 300, 1000, 212, 172},
    };
    for (const Case& c : cases) {
        GameModel m {};
        model_init_coord(&m);
        m.coord.coord.t[0] = c.x;
        m.coord.coord.t[1] = c.y;
        m.coord.coord.t[2] = c.z;
        ScreenPoint p;
        model_project_origin(&m, &p);
        EXPECT_EQ(p.x, c.sx) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(p.y, c.sy) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(m.coord.flag, 0u) << "computed again next time";
    }
}

TEST(Models, SortingDrawsTheObjectAndAnEmptyModelDrawsNothing)
{
    straight_view();
    // Sorting writes its packets into the work area, so the area must be set before the first
    // model_sort.
    GsSetWorkBase(0x5000);
    GsF_LIGHT light = {0, 0, 1000, 255, 255, 255};
    GsSetFlatLight(0, &light);
    GameModel m {};
    model_map_tmd(gfxtest::place_tmd(0x80181000, gfxtest::cube_tmd(100, rgb(200, 100, 50))), &m);
    model_link_objects(&m, nullptr);
    model_init_coord(&m);
    // 256 is a sixteenth of a turn, enough to bring a second side of the cube into view.
    m.rotation = {0, 256, 0, 0};
    model_update_matrix(&m);
    // The 4 in the GsOT is the table's length as a power of two, so 16 tags are needed.
    std::vector<GsOT_TAG> tags(16);
    GsOT ot = {4, tags.data(), 0, 0, nullptr};
    GsClearOt(0, 0, &ot);
    // Walks the table's links to the end tag, passes over entries without words and counts the
    // packets whose command byte is that of a flat quad.
    auto count = [&] {
        int packets = 0;
        for (void* p = ot.tag; p && p != GPU_EndTag(); p = getaddr(p))
            packets += getlen(p) != 0 && (getword(p, 0) >> 24) == 0x28; // a flat quad
        return packets;
    };
    GameModel none {};
    model_sort(&none, ot);
    EXPECT_EQ(count(), 0);
    model_sort(&m, ot);
    EXPECT_EQ(count(), 2) << "a cube turned about its vertical axis shows two faces";
    m.object.attribute = 0x80000000u;
    // Without this the two quads from the sort before would still be in the table and be counted
    // again.
    GsClearOt(0, 0, &ot);
    model_sort(&m, ot);
    EXPECT_EQ(count(), 0) << "hidden";
}

TEST(Models, VerticesAndNormalsAreReadAndWrittenInConsoleMemoryOnly)
{
    u32* tmd = tmd_in_arena(0x80182000, 2);
    GameModel m {};
    model_map_tmd(tmd, &m);
    // Seven words on is the next table entry, so the checks also show that the routines work from
    // the object they are given and not from the start of the TMD.
    const u32* second = m.objects + 7;
    SVECTOR v;
    tmd_get_vertex(1, &v, second);
    EXPECT_EQ((std::vector<int> {v.vx, v.vy, v.vz}), (std::vector<int> {4, 5, 6}));
    SVECTOR moved = {-7, 70, 700, 0};
    tmd_set_vertex(2, &moved, second);
    // After mapping, the entry's first word is an address in console memory and no longer an
    // offset. A vertex takes four 16-bit values, so vertex 2 starts at raw[8].
    const s16* raw = reinterpret_cast<const s16*>(arena_at(second[0]));
    EXPECT_EQ((std::vector<int> {raw[8], raw[9], raw[10]}), (std::vector<int> {-7, 70, 700}));
    SVECTOR normal = {0, 4096, 0, 0};
    tmd_set_normal(0, &normal, second);
    tmd_get_normal(0, &v, second);
    EXPECT_EQ(v.vy, 4096);
    tmd_get_vertex(0, &v, m.objects);
    EXPECT_EQ(v.vx, 1) << "the first object is untouched";

    // An index that reaches past console memory reads zeros and writes nothing.
    u8* last = g_arena + kArenaSize - 8;
    std::memset(last, 0x5A, 8);
    // The vertex base lies 1000 vertices before the arena's last 8 bytes, so index 1000 is the
    // last vertex in reach and 1001 the first one beyond. The object claims 2000 vertices, so its
    // count alone would let both through.
    const u32 object[7] = {0x803FFFF8u - 8 * 1000, 2000, 0, 0, 0, 0, 0};
    tmd_set_vertex(1001, &moved, object);
    tmd_get_vertex(1001, &v, object);
    // v.vx was 1 from the read before, so the 0 shows that a read out of reach fills the result
    // instead of leaving it as it was.
    EXPECT_EQ(v.vx, 0);
    tmd_set_vertex(-1, &moved, object);
    tmd_get_vertex(1000, &v, object);
    EXPECT_EQ(v.vx, 0x5A5A) << "the arena's last vertex is still in reach";
    // The pattern is cleared again so that the arena's end is zero for whatever runs next.
    std::memset(last, 0, 8);
}

} // namespace
