// Coordinates, view, lights and fog.
#include "gs_test_kit.h"

#include "console/gte/gte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

MATRIX translation(int x, int y, int z)
{
    MATRIX m;
    GsMatrixIdentity(&m);
    m.t[0] = x;
    m.t[1] = y;
    m.t[2] = z;
    return m;
}

void expect_rotation(const MATRIX& m, const int (&e)[3][3], int tolerance = 0)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(m.m[i][j], e[i][j], tolerance) << "element " << i << "," << j;
}

TEST(GsCoord, AspectIdentityFollowsTheResolution)
{
    // The element is 4096 * (y * 4 / 3) / x: for 512 x 240 that is 4096 * 320 / 512 = 2560. A
    // width of zero must give the plain identity instead of dividing by it.
    struct {
        int x, y, element;
    } cases[] = {{320, 240, 4096}, {640, 480, 4096}, {512, 240, 2560}, {0, 240, 4096}};
    for (auto c : cases) {
        GsInitMatrices(c.x, c.y);
        EXPECT_EQ(GsGetAspectIdentity()->m[1][1], c.element) << c.x << "x" << c.y;
        EXPECT_EQ(GsGetWorldScreen()->m[1][1], 4096);
    }
}

TEST(GsCoord, LocalToWorldIsCachedPerFrameAndRecomputedBelowAChange)
{
    gs_test_reset();
    GsCOORDINATE2 root = {}, child = {};
    GsInitCoordinate2(nullptr, &root);
    GsInitCoordinate2(&root, &child);
    EXPECT_EQ(root.sub, &child);
    root.coord = translation(100, 0, 0);
    root.coord.m[0][0] = root.coord.m[1][1] = 0; // a quarter turn about z
    root.coord.m[0][1] = -4096;
    root.coord.m[1][0] = 4096;
    child.coord = translation(10, 0, 0);
    MATRIX out;
    // The root turns the child's (10, 0, 0) into (0, 10, 0) and then adds its own (100, 0, 0).
    GsGetLw(&child, &out);
    EXPECT_EQ(out.t[0], 100);
    EXPECT_EQ(out.t[1], 10);
    // A level's flag takes the number of the frame in which its work matrix was computed.
    EXPECT_EQ(child.flag, GsGetFrameCounter());
    EXPECT_EQ(root.flag, GsGetFrameCounter());

    // Same frame: the cached matrix, whatever coord says now.
    child.coord.t[0] = 20;
    GsGetLw(&child, &out);
    EXPECT_EQ(out.t[1], 10);

    // Next frame, nothing marked changed: the old work, flags untouched.
    uint32_t old = GsGetFrameCounter();
    GsSwapDispBuff();
    child.work.t[2] = 1234; // a marker only the cache can return
    GsGetLw(&child, &out);
    EXPECT_EQ(out.t[2], 1234);
    EXPECT_EQ(child.flag, old);

    // The parent changed: everything below it is recomputed.
    root.coord.t[1] = 50;
    // Zero marks a level as changed. The frame counter skips zero, so the mark can't be mistaken
    // for a frame.
    root.flag = 0;
    GsGetLw(&child, &out);
    EXPECT_EQ(out.t[0], 100);
    // The root's new 50 plus the child's 20 set earlier, turned onto y.
    EXPECT_EQ(out.t[1], 70);
    // The marker is gone, which proves that the child's work was computed anew.
    EXPECT_EQ(out.t[2], 0);
    EXPECT_EQ(child.flag, GsGetFrameCounter());
}

TEST(GsCoord, AChangedMiddleLevelRecomputesFromItsParentsCache)
{
    gs_test_reset();
    GsCOORDINATE2 c[3] = {};
    GsInitCoordinate2(nullptr, &c[0]);
    GsInitCoordinate2(&c[0], &c[1]);
    GsInitCoordinate2(&c[1], &c[2]);
    c[0].coord = translation(1, 0, 0);
    c[1].coord = translation(0, 2, 0);
    c[2].coord = translation(0, 0, 3);
    MATRIX out;
    GsGetLw(&c[2], &out);
    GsSwapDispBuff();
    c[0].work.t[0] = 1000; // stale cache of the unchanged root is used as is
    c[1].coord.t[1] = 5;
    // Only the middle level is marked. The leaf, though itself unmarked, must follow it, while the
    // root's cached 1000 is taken over without looking at its coord.
    c[1].flag = 0;
    GsGetLw(&c[2], &out);
    EXPECT_EQ(out.t[0], 1000);
    EXPECT_EQ(out.t[1], 5);
    EXPECT_EQ(out.t[2], 3);
}

TEST(GsCoord, HierarchiesDeeperThan128LevelsAreCut)
{
    gs_test_reset();
    // chain[129] is the root and chain[0] the leaf. The levels point at one another, so the vector
    // must keep its size once they are linked.
    std::vector<GsCOORDINATE2> chain(130);
    GsInitCoordinate2(nullptr, &chain[129]);
    for (int i = 128; i >= 0; i--)
        GsInitCoordinate2(&chain[i + 1], &chain[i]);
    for (auto& c : chain)
        c.coord = translation(1, 0, 0);
    // Capture has to start before the call, as the message is written during it.
    testing::internal::CaptureStderr();
    MATRIX out;
    GsGetLw(&chain[0], &out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libgs: coordinate hierarchy too deep\n");
    EXPECT_EQ(out.t[0], 128); // levels 0 to 127; the two above are ignored
}

TEST(GsView, LookingAlongZGivesTheIdentityAndTheDistance)
{
    gs_test_reset();
    GsRVIEW2 v = {0, 0, -1000, 0, 0, 0, 0, nullptr};
    EXPECT_EQ(GsSetRefView2(&v), 0);
    const int identity[3][3] = {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
    expect_rotation(*GsGetWorldScreen(), identity);
    // The translation is minus the rotated view point: -(-1000) along the view axis.
    EXPECT_EQ(GsGetWorldScreen()->t[2], 1000);
}

TEST(GsView, LookingStraightDownSkipsTheAzimuth)
{
    gs_test_reset();
    // With no horizontal distance between the two points an azimuth has no direction to follow, so
    // only the elevation turn remains: world y becomes depth, and the eye at y -1000 gives a
    // translation of 1000.
    GsRVIEW2 v = {0, -1000, 0, 0, 0, 0, 0, nullptr};
    EXPECT_EQ(GsSetRefView2(&v), 0);
    const int down[3][3] = {{4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}};
    expect_rotation(*GsGetWorldScreen(), down);
    EXPECT_EQ(GsGetWorldScreen()->t[2], 1000);
}

TEST(GsView, TwistTurnsAboutTheViewAxis)
{
    gs_test_reset();
    // The twist counts 4096 per degree, so this is a quarter turn, after which world x lies along
    // minus y of the view.
    GsRVIEW2 v = {0, 0, -1000, 0, 0, 0, 90 * 4096, nullptr};
    EXPECT_EQ(GsSetRefView2(&v), 0);
    const int twisted[3][3] = {{0, 4096, 0}, {-4096, 0, 0}, {0, 0, 4096}};
    expect_rotation(*GsGetWorldScreen(), twisted);
}

// The look-at in double precision: elevation, then azimuth, then the view point moved
// to the origin.
void expect_look_at(const GsRVIEW2& v, int tolerance, double translation_tolerance)
{
    // Divides by the full and by the horizontal distance, so it can't be used for coincident
    // points or for a view straight up or down. Twist and super are not modelled either, so
    // callers leave them at zero and null.
    double dx = double(v.vrx) - v.vpx, dy = double(v.vry) - v.vpy, dz = double(v.vrz) - v.vpz;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz), h = std::sqrt(dx * dx + dz * dz);
    double c = h / len, s = dy / len, ca = dz / h, sa = dx / h;
    double e[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    double a[3][3] = {{ca, 0, -sa}, {0, 1, 0}, {sa, 0, ca}};
    int expected[3][3];
    double m[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // The product e x a: a point is turned by the azimuth first and by the elevation
            // second.
            m[i][j] = e[i][0] * a[0][j] + e[i][1] * a[1][j] + e[i][2] * a[2][j];
            expected[i][j] = static_cast<int>(std::lround(m[i][j] * 4096));
        }
    const MATRIX& ws = *GsGetWorldScreen();
    expect_rotation(ws, expected, tolerance);
    for (int i = 0; i < 3; i++) {
        // Chosen so that the view point itself maps to the origin.
        double t = -(m[i][0] * v.vpx + m[i][1] * v.vpy + m[i][2] * v.vpz);
        EXPECT_NEAR(ws.t[i], t, translation_tolerance) << "translation " << i;
    }
}

TEST(GsView, ObliqueViewMatchesTheDoublePrecisionLookAt)
{
    gs_test_reset();
    GsRVIEW2 v = {1000, -500, -2000, 100, 50, 300, 0, nullptr};
    ASSERT_EQ(GsSetRefView2(&v), 0);
    expect_look_at(v, 2, 4);
}

TEST(GsView, FarViewPointsAreScaledForTheDirectionOnly)
{
    gs_test_reset();
    GsRVIEW2 v = {100000, 0, -100000, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(GsSetRefView2(&v), 0);
    // The translation tolerance follows from the rotation's: an element off by 2 / 4096 shifts a
    // coordinate of 100000 by about 49, and two such terms add up to nearly 100.
    expect_look_at(v, 2, 100);
    // The distance is 100000 times the square root of two. Neither it nor the view point fits 16
    // bits, so a translation made from scaled-down values would fail here.
    EXPECT_NEAR(GsGetWorldScreen()->t[2], 141421, 100);
}

TEST(GsView, CoincidentPointsKeepTheOldMatrix)
{
    gs_test_reset();
    GsRVIEW2 v = {0, 0, -1000, 0, 0, 0, 0, nullptr};
    GsSetRefView2(&v);
    GsRVIEW2 same = {7, 7, 7, 7, 7, 7, 0, nullptr};
    // Without a direction the call reports 1, and the matrix of the earlier view, with its
    // distance of 1000, stays in force.
    EXPECT_EQ(GsSetRefView2(&same), 1);
    EXPECT_EQ(GsGetWorldScreen()->t[2], 1000);
}

TEST(GsView, ViewInsideASuperCoordinate)
{
    gs_test_reset();
    GsCOORDINATE2 super = {};
    GsInitCoordinate2(nullptr, &super);
    super.coord = translation(0, 0, 500);
    GsRVIEW2 v = {0, 0, -1000, 0, 0, 0, 0, &super};
    ASSERT_EQ(GsSetRefView2(&v), 0);
    // The eye at -1000 inside a super at 500 stands at world z -500, hence a translation of 500;
    // the object below at z 500 then comes out at 1000.
    EXPECT_EQ(GsGetWorldScreen()->t[2], 500);
    // A point of the world at the super's origin is 1000 in front of the eye.
    GsCOORDINATE2 object = {};
    GsInitCoordinate2(nullptr, &object);
    object.coord = translation(0, 0, 500);
    MATRIX lw, ls;
    GsGetLws(&object, &lw, &ls);
    EXPECT_EQ(ls.t[2], 1000);
}

TEST(GsLight, FlatLightsFillDirectionRowsAndColourColumns)
{
    gs_test_reset();
    GsF_LIGHT l = {0, 0, 1000, 255, 128, 0};
    EXPECT_EQ(GsSetFlatLight(1, &l), 0);
    // The light index picks the row, here 1. The direction is normalised to 4096 and negated, so
    // that it points from the surface back to the light and gives a positive product with normals
    // facing it.
    EXPECT_EQ(GsGetLightDirection()->m[1][2], -4096);
    // In the colour matrix the light index picks the column, and 255 maps to 4096; the green of
    // 128 gives 2056.
    EXPECT_EQ(GsGetLightColour()->m[0][1], 4096);
    EXPECT_EQ(GsGetLightColour()->m[1][1], 128 * 4096 / 255);
    EXPECT_EQ(static_cast<int16_t>(GTE_ReadControl(GTE_LR1LR2) >> 16), 4096); // LR2

    // A light without direction can't be normalised, and only the indices 0 to 2 exist. Each
    // refusal returns -1, and the direction matrix must not change by a single byte.
    MATRIX before = *GsGetLightDirection();
    GsF_LIGHT zero = {0, 0, 0, 255, 255, 255};
    EXPECT_EQ(GsSetFlatLight(0, &zero), -1);
    EXPECT_EQ(GsSetFlatLight(3, &l), -1);
    EXPECT_EQ(GsSetFlatLight(-1, &l), -1);
    EXPECT_EQ(memcmp(&before, GsGetLightDirection(), sizeof before), 0);
    GsF_LIGHT huge = {INT32_MIN, INT32_MIN, INT32_MIN, 1, 1, 1};
    GsSetFlatLight(2, &huge); // wraps as the console did; only must not trap
}

TEST(GsLight, LightMatrixIsTheDirectionTimesTheLocalRotation)
{
    gs_test_reset();
    GsF_LIGHT l = {1000, 0, 0, 255, 255, 255};
    GsSetFlatLight(0, &l);
    MATRIX m = translation(5, 5, 5);
    m.m[0][0] = m.m[1][1] = 0;
    m.m[0][1] = -4096;
    m.m[1][0] = 4096;
    GsSetLightMatrix(&m);
    // Row 0 = (-4096, 0, 0) x m = (0, 4096, 0).
    EXPECT_EQ(static_cast<int16_t>(GTE_ReadControl(GTE_L11L12)), 0);
    EXPECT_EQ(static_cast<int16_t>(GTE_ReadControl(GTE_L11L12) >> 16), 4096);
}

TEST(GsLight, AmbientModeAndFog)
{
    gs_test_reset();
    GsInit3D();
    EXPECT_EQ(GsGetLightMode(), 0);
    int16_t x, y;
    // GsInit3D puts the offset at the centre of the 320 x 240 screen.
    GsGetGteOffset(&x, &y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 120);
    GsSetAmbient(4096, 2048, 16);
    // Ambient 4096 is full brightness: divided by 16 it is 256, and the register holds that
    // shifted left by four. The blue 16 comes out as 1 in the same way.
    EXPECT_EQ(GTE_ReadControl(GTE_RBK), 256u << 4);
    EXPECT_EQ(GTE_ReadControl(GTE_GBK), 128u << 4);
    EXPECT_EQ(GTE_ReadControl(GTE_BBK), 1u << 4);
    GsSetLightMode(1);
    testing::internal::CaptureStderr();
    GsSetLightMode(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libgs: GsSetLightMode: bad mode 4\n");
    // The refused mode must leave the earlier one standing, which is why mode 1 is set first.
    EXPECT_EQ(GsGetLightMode(), 1);
    GsFOGPARAM fog = {-3000, 0, 0x1400000, 10, 20, 30};
    GsSetFogParam(&fog);
    EXPECT_EQ(static_cast<int32_t>(GTE_ReadControl(GTE_DQA)), -3000);
    EXPECT_EQ(GTE_ReadControl(GTE_DQB), 0x1400000u);
    EXPECT_EQ(GTE_ReadControl(GTE_RFC), 10u << 4);
    GsSetProjection(512);
    EXPECT_EQ(GsGetProjection(), 512);
}

} // namespace

// 32-bit vectors go through the rotation part at full width: no 16-bit clamp, shifts
// that round toward minus infinity, and rows that sum before the shift.
TEST(GsMatrix, TransformUsesTheFullWidthOfTheVector)
{
    // 4096 is one. Half of -3 is -6144 >> 12 = -2, where truncation would give -1. In the last
    // case 2048 + 2048 makes 4096 and so 1, while shifting each product alone would give 0. The
    // second case reaches 2^28 * 2^13 = 2^41, beyond 32-bit products.
    struct Case {
        const char* name;
        int16_t m[3][3];
        VECTOR v, expected;
    } cases[] = {
        {"identity", {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}, {70000, -80000, 90000, 0}, {70000, -80000, 90000, 0}},
        {"twice, past 16 bits", {{8192, 0, 0}, {0, 8192, 0}, {0, 0, 8192}}, {0x10000000, -0x10000000, 3, 0},
         {0x20000000, -0x20000000, 6, 0}},
        {"half of an odd negative", {{2048, 0, 0}, {0, 2048, 0}, {0, 0, 2048}}, {-3, 3, -1, 0}, {-2, 1, -1, 0}},
        {"rows mix the axes", {{0, 4096, 0}, {0, 0, 4096}, {4096, 0, 0}}, {1, 2, 3, 0}, {2, 3, 1, 0}},
        {"sums before the shift", {{2048, 2048, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 1, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        MATRIX a {};
        std::memcpy(a.m, c.m, sizeof a.m);
        a.t[0] = 1000; // the translation takes no part
        VECTOR out {};
        GsMatrixTransform(&a, &c.v, &out);
        EXPECT_EQ(out.vx, c.expected.vx) << c.name;
        EXPECT_EQ(out.vy, c.expected.vy) << c.name;
        EXPECT_EQ(out.vz, c.expected.vz) << c.name;
    }
}

// A := A o B is B := A o B written into A, A's own pad kept; composing the other way
// round gives a different matrix for these two.
TEST(GsMatrix, ComposeInPlaceWritesAOfBIntoA)
{
    MATRIX a {};
    a.m[0][1] = -4096;
    a.m[1][0] = 4096;
    a.m[2][2] = 4096;
    a.t[0] = 10;
    a.t[1] = 20;
    a.t[2] = 30;
    a.pad = 0x1111;
    MATRIX b {};
    b.m[0][0] = 2048;
    b.m[1][1] = 4096;
    b.m[2][2] = 8192;
    b.t[0] = 100;
    b.t[1] = -200;
    b.t[2] = 300;
    b.pad = 0x2222;

    // GsMatrixCompose writes into its second argument, so the reference result starts as a copy of
    // b.
    MATRIX expected = b;
    GsMatrixCompose(&a, &expected);
    MATRIX composed = a;
    GsMatrixComposeInPlace(&composed, &b);
    EXPECT_EQ(std::memcmp(composed.m, expected.m, sizeof composed.m), 0);
    EXPECT_EQ(composed.t[0], 10 + 200); // A's rotation turns B's translation, then A's adds
    EXPECT_EQ(composed.t[1], 20 + 100);
    EXPECT_EQ(composed.t[2], 30 + 300);
    EXPECT_EQ(composed.pad, 0x1111);
    // Starting from a copy of a, this yields B o A. Element [0][1] is then -2048, because B halves
    // x after the turn, against -4096 in A o B.
    MATRIX reversed = a;
    GsMatrixCompose(&b, &reversed);
    EXPECT_NE(std::memcmp(reversed.m, composed.m, sizeof composed.m), 0);
}
