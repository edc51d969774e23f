// Perspective transformation (RTPS, RTPT), its saturations, the depth cue and the hand-off
// of every projected vertex.
#include "console/gte/projection_note.h"
#include "tests/console/gte/gte_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Projects vertices with RTPS and RTPT and checks the screen, depth and cue registers, the FLAG
// bits, and the callback that receives projected vertices. SetUp clears the registers, and most
// tests then load a camera and vertices before executing. The callback is not part of the register
// file, so TearDown removes it, even after a failed assertion, to keep later tests from reaching
// it.
class GteProjection : public ::testing::Test {
protected:
    void SetUp() override { gte_clear_all(); }
    void TearDown() override { GTE_SetProjectionNote(nullptr); }

    // Identity rotation, TR, H, screen offsets in pixels and the default depth cue.
    static void camera(int32_t trz, int32_t h, int32_t ofx, int32_t ofy)
    {
        gte_put_matrix(GTE_RT11RT12, kGteIdentity);
        gte_put_vector3(GTE_TRX, 0, 0, trz);
        GTE_WriteControl(static_cast<uint32_t>(h), GTE_H);
        // Screen offsets have 16 fraction bits, so whole pixels go in the high half. Shifting as
        // unsigned lets a negative offset such as -0x8000 pass through unchanged.
        GTE_WriteControl(static_cast<uint32_t>(ofx) << 16, GTE_OFX);
        GTE_WriteControl(static_cast<uint32_t>(ofy) << 16, GTE_OFY);
        GTE_WriteControl(static_cast<uint32_t>(-98), GTE_DQA);
        GTE_WriteControl(0x1400000, GTE_DQB);
    }
};

TEST_F(GteProjection, RtpsOfAPointInFront)
{
    camera(1000, 1000, 160, 120);
    gte_put_vertex(0, 100, 50, 0);
    EXPECT_EQ(GTE_Execute(0x180001), 1);
    // H equals the depth, so the quotient is 1.0: x is 160 + 100 = 260 (0x104) and y is 120 + 50 =
    // 170 (0xAA).
    EXPECT_EQ(GTE_ReadData(GTE_SXY2), 0x00AA0104u);
    EXPECT_EQ(gte_data(GTE_SZ3), 1000);
    EXPECT_EQ(gte_data(GTE_IR1), 100);
    EXPECT_EQ(gte_data(GTE_IR2), 50);
    EXPECT_EQ(gte_data(GTE_IR3), 1000);
    // The cue is DQB + DQA * quotient: 0x1400000 - 98 * 65536 = 14548992. Dropping 12 bits gives
    // IR0 = 3552.
    EXPECT_EQ(gte_data(GTE_MAC0), 14548992);
    EXPECT_EQ(gte_data(GTE_IR0), 3552);
    EXPECT_EQ(gte_flag(), 0u);
    EXPECT_EQ(GTE_Execute(0x180000), 1) << "opcode 0 is RTPS too";
    // The second projection moved the first result down the queue, so both entries now match.
    EXPECT_EQ(GTE_ReadData(GTE_SXY1), 0x00AA0104u);
    EXPECT_EQ(GTE_ReadData(GTE_SXY2), 0x00AA0104u);
}

TEST_F(GteProjection, DepthAtMostHalfOfHOverflowsTheDivision)
{
    // Overflow starts where H reaches twice the depth, so 500 still overflows with H 1000, and 501
    // below is the first depth that doesn't.
    for (int32_t z : {0, 1, 499, 500}) {
        camera(z, 1000, 0, 0);
        gte_put_vertex(0, 0, 0, 0);
        GTE_Execute(0x180001);
        EXPECT_EQ(gte_data(GTE_SZ3), z);
        EXPECT_EQ(gte_flag() & 0x80020000u, 0x80020000u) << z;
    }
    camera(501, 1000, 0, 0);
    GTE_Execute(0x180001);
    EXPECT_EQ(gte_flag() & 0x00020000u, 0u);
}

TEST_F(GteProjection, Ir3ClampedByLmButFlaggedByDepth)
{
    // Row-3 sum 0x9000 with sf 0 and lm 1: IR3 saturates silently.
    gte_put_matrix(GTE_RT11RT12, kGteIdentity);
    GTE_WriteControl(1000, GTE_H);
    gte_put_vertex(0, 0, 0, 9);
    GTE_Execute(0x000401);
    EXPECT_EQ(gte_data(GTE_MAC3), 0x9000);
    EXPECT_EQ(gte_data(GTE_IR3), 0x7FFF);
    // The depth drops 12 bits even with sf 0, giving 9. The IR3 flag follows this shifted value,
    // which is in range, so bit 22 stays clear although IR3 was clamped.
    EXPECT_EQ(gte_data(GTE_SZ3), 9);
    EXPECT_EQ(gte_flag(), 0x80020000u);

    // Row-3 sum -0x8001000 with sf 1: bit 22 and a zero depth.
    gte_clear_all();
    gte_put_matrix(GTE_RT11RT12, kGteIdentity);
    gte_put_vector3(GTE_TRX, 0, 0, -0x8001);
    GTE_Execute(0x080001);
    EXPECT_EQ(gte_data(GTE_IR3), -0x8000);
    EXPECT_EQ(gte_data(GTE_SZ3), 0);
    // Clearing left H at 0, and 0 against a zero depth counts as a division overflow, so bit 17
    // joins the depth bit 18 and the IR3 bit 22.
    EXPECT_EQ(gte_flag(), 0x80460000u);

    // Same depth with lm 1: IR3 clamps at 0, still flagged.
    GTE_Execute(0x080401);
    EXPECT_EQ(gte_data(GTE_IR3), 0);
    EXPECT_EQ(gte_flag(), 0x80460000u);
}

TEST_F(GteProjection, ScreenAndMacZeroSaturation)
{
    struct Row {
        int32_t x, y, ofx, ofy;
        uint32_t sxy, flag;
    };
    // The quotient is 1.0, so a vertex coordinate is a pixel distance. Rows 3 and 4 push the 16.16
    // sum past 32 bits, which adds MAC0 bit 16 or 15 to the screen bit. The last row sits exactly
    // on both screen limits and sets nothing.
    const Row rows[] = {
        {2000, -2000, 0, 0, gte_pair(0x3FF, -0x400), 0x80006000u},
        {-2000, 500, 0, 0, gte_pair(-0x400, 500), 0x80004000u},
        {100, 0, 0x7FFF, 0, gte_pair(0x3FF, 0), 0x80014000u},
        {-100, 0, -0x8000, 0, gte_pair(-0x400, 0), 0x0000C000u | 0x80000000u},
        {0x3FF, -0x400, 0, 0, gte_pair(0x3FF, -0x400), 0},
    };
    for (const Row& row : rows) {
        camera(1000, 1000, row.ofx, row.ofy);
        gte_put_vertex(0, row.x, row.y, 0);
        GTE_Execute(0x180001);
        EXPECT_EQ(GTE_ReadData(GTE_SXY2), row.sxy) << row.x << "," << row.y;
        EXPECT_EQ(gte_flag(), row.flag) << row.x << "," << row.y;
        EXPECT_EQ(gte_data(GTE_MAC0), 14548992) << "MAC0 comes from the depth cue";
    }
}

TEST_F(GteProjection, IrSaturationOfTheTranslatedVertex)
{
    camera(1000, 1000, 0, 0);
    gte_put_vector3(GTE_TRX, 0x10000, -0x10000, 1000);
    gte_put_vertex(0, 0x7FFF, 0, 0);
    GTE_Execute(0x180001);
    EXPECT_EQ(gte_data(GTE_MAC1), 0x17FFF);
    EXPECT_EQ(gte_data(GTE_IR1), 0x7FFF);
    EXPECT_EQ(gte_data(GTE_IR2), -0x8000);
    // The screen position is computed from the clamped IRs: 0x7FFF * 0x10000 still fits 32 bits,
    // so only the screen bits 14 and 13 appear and no MAC0 bit.
    EXPECT_EQ(gte_flag(), 0x81806000u);
}

TEST_F(GteProjection, DepthCueClampsIr0)
{
    camera(1000, 1000, 0, 0);
    GTE_WriteControl(0, GTE_DQB);
    GTE_Execute(0x180001);
    // With no base the cue is negative, so IR0 clamps at 0.
    EXPECT_EQ(gte_data(GTE_MAC0), -98 * 65536);
    EXPECT_EQ(gte_data(GTE_IR0), 0);
    EXPECT_EQ(gte_flag(), 0x00001000u) << "IR0 saturation does not raise bit 31";

    // Both terms are near the positive limit, so their sum overflows MAC0 (bit 16), and IR0 still
    // clamps at its upper end, 0x1000.
    GTE_WriteControl(0x7FFFFFFF, GTE_DQB);
    GTE_WriteControl(0x7FFF, GTE_DQA);
    GTE_Execute(0x180001);
    EXPECT_EQ(gte_data(GTE_IR0), 0x1000);
    EXPECT_EQ(gte_flag(), 0x80011000u);
}

TEST_F(GteProjection, RtptOfThreeVerticesUnderARotation)
{
    // 2896 is about 0.707 * 4096, a turn of 45 degrees around y.
    const int32_t rt[9] = {2896, 0, 2896, 0, 4096, 0, -2896, 0, 2896};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_vector3(GTE_TRX, 0, 0, 2000);
    GTE_WriteControl(512, GTE_H);
    GTE_WriteControl(160u << 16, GTE_OFX);
    GTE_WriteControl(120u << 16, GTE_OFY);
    GTE_WriteControl(static_cast<uint32_t>(-98), GTE_DQA);
    GTE_WriteControl(0x1400000, GTE_DQB);
    gte_put_vertex(0, -100, -100, 0);
    gte_put_vertex(1, 100, -100, 0);
    gte_put_vertex(2, 0, 100, 100);
    EXPECT_EQ(GTE_Execute(0x280030), 1);
    EXPECT_EQ(GTE_ReadData(GTE_SXY0), 0x005F008Eu);
    EXPECT_EQ(GTE_ReadData(GTE_SXY1), 0x005D00B2u);
    EXPECT_EQ(GTE_ReadData(GTE_SXY2), 0x009000B1u);
    EXPECT_EQ(gte_data(GTE_SZ1), 2070);
    // Shifting rounds down rather than toward zero: vertex 1 has a rotated z of -70.7, which
    // becomes -71 and gives 1929, while +70.7 becomes 70 and gives 2070.
    EXPECT_EQ(gte_data(GTE_SZ2), 1929);
    EXPECT_EQ(gte_data(GTE_SZ3), 2070);
    EXPECT_EQ(gte_data(GTE_IR0), 4096);
    EXPECT_EQ(gte_flag(), 0x00001000u);
}

TEST_F(GteProjection, RtptCuesDepthByTheLastVertexAndKeepsEveryFlag)
{
    camera(1000, 1000, 160, 120);
    gte_put_vertex(0, 2000, 0, -400); // off screen to the right, near
    gte_put_vertex(1, 0, 0, 0);
    gte_put_vertex(2, 0, 0, 3000); // far
    GTE_Execute(0x280030);
    // The results are saved because the single projections below overwrite FLAG, IR0 and MAC0.
    uint32_t rtpt_flag = gte_flag();
    int32_t rtpt_ir0 = gte_data(GTE_IR0), rtpt_mac0 = gte_data(GTE_MAC0);
    EXPECT_EQ(gte_data(GTE_SZ1), 600);
    EXPECT_EQ(gte_data(GTE_SZ2), 1000);
    EXPECT_EQ(gte_data(GTE_SZ3), 4000);
    EXPECT_EQ(GTE_ReadData(GTE_SXY0), gte_pair(0x3FF, 120));
    EXPECT_EQ(rtpt_flag, 0x80005000u) << "vertex 0's screen bit and the far depth's IR0 bit";

    GTE_Execute(0x180001); // vertex 0 alone, then vertex 2 alone
    EXPECT_NE(gte_data(GTE_IR0), rtpt_ir0);
    // Vertex 0 takes over the position of vertex 2, so RTPS must reproduce the cue that RTPT left.
    // FLAG then lacks the screen bit, which came from the off-screen vertex.
    gte_put_vertex(0, 0, 0, 3000);
    GTE_Execute(0x180001);
    EXPECT_EQ(gte_data(GTE_IR0), rtpt_ir0);
    EXPECT_EQ(gte_data(GTE_MAC0), rtpt_mac0);
    EXPECT_EQ(gte_flag(), 0x1000u);
}

TEST_F(GteProjection, AgreesWithAFloatingPointProjection)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> coord(-300, 300), depth(600, 4000), angle(0, 359);
    for (int i = 0; i < 2000; ++i) {
        double a = angle(rng) * M_PI / 180;
        int32_t c = static_cast<int32_t>(std::lround(4096 * std::cos(a)));
        int32_t s = static_cast<int32_t>(std::lround(4096 * std::sin(a)));
        const int32_t rt[9] = {c, 0, s, 0, 4096, 0, -s, 0, c};
        int32_t x = coord(rng), y = coord(rng), z = coord(rng), trz = depth(rng);
        gte_put_matrix(GTE_RT11RT12, rt);
        gte_put_vector3(GTE_TRX, 0, 0, trz);
        GTE_WriteControl(500, GTE_H);
        GTE_WriteControl(160u << 16, GTE_OFX);
        GTE_WriteControl(120u << 16, GTE_OFY);
        gte_put_vertex(0, x, y, z);
        GTE_Execute(0x180001);
        double cx = (c * x + s * z) / 4096.0, cy = y, cz = (-s * x + c * z) / 4096.0 + trz;
        // Each half of SXY2 is a signed 16-bit coordinate, so the casts restore the sign of
        // positions left of or above the origin.
        int32_t sx = static_cast<int16_t>(GTE_ReadData(GTE_SXY2) & 0xFFFF);
        int32_t sy = static_cast<int16_t>(GTE_ReadData(GTE_SXY2) >> 16);
        // The camera position and depth are truncated to whole units before the projection
        // magnifies them.
        double ex = 500 * cx / cz, ey = 500 * cy / cz;
        // An error of one unit in camera x moves the screen by about 500 / cz, and one unit of
        // depth by about |ex| / cz. The added 1 allows for the final rounding.
        ASSERT_NEAR(sx, std::floor(160 + ex), 1 + (500 + std::fabs(ex)) / cz) << i;
        ASSERT_NEAR(sy, std::floor(120 + ey), 1 + (500 + std::fabs(ey)) / cz) << i;
    }
}

// Holds its own copies of the matrix and translation, so the checks can run after further commands
// without relying on the callback's pointers.
struct Noted {
    int sx, sy, vx, vy, vz;
    int32_t rotation[9], translation[3];
    int h;
    int32_t ofx, ofy;
};
// Global because the callback has no context argument; the test clears it before it registers
// note.
std::vector<Noted> g_noted;

void note(int sx, int sy, int vx, int vy, int vz, const int32_t rotation[9], const int32_t translation[3], int h,
          int32_t ofx, int32_t ofy)
{
    Noted n {sx, sy, vx, vy, vz, {}, {}, h, ofx, ofy};
    for (int k = 0; k < 9; ++k)
        n.rotation[k] = rotation[k];
    for (int k = 0; k < 3; ++k)
        n.translation[k] = translation[k];
    g_noted.push_back(n);
}

TEST_F(GteProjection, EveryProjectedVertexIsHandedOn)
{
    // H 0xC000 would be negative as a signed 16-bit value. It is also more than twice each depth
    // here, so the vertices are handed on even when the division overflows.
    camera(1000, 0xC000, 160, 120);
    // The off-diagonal elements are all different, so a transposed or shifted matrix would be
    // noticed.
    const int32_t rt[9] = {4096, 1, 2, 3, 4096, 5, 6, 7, -4096};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_vector3(GTE_TRX, -5, 6, 1000);
    gte_put_vertex(0, 1, 2, 3);
    gte_put_vertex(1, -4, 5, -6);
    gte_put_vertex(2, 7, 8, 9);
    GTE_Execute(0x180001); // nobody listens yet
    g_noted.clear();
    // Registering returns the previous callback: null here, and note when it is removed at the
    // end.
    EXPECT_EQ(GTE_SetProjectionNote(note), nullptr);
    GTE_Execute(0x280030);
    // RTPT's three positions must be read before the next RTPS, which shifts the queue and drops
    // the oldest.
    uint32_t sxy[4] = {GTE_ReadData(GTE_SXY0), GTE_ReadData(GTE_SXY1), GTE_ReadData(GTE_SXY2), 0};
    GTE_Execute(0x180001);
    sxy[3] = GTE_ReadData(GTE_SXY2);
    GTE_Execute(gte_mvmva(1, 0, 0, 0, 0)); // not a projection
    // Four entries are three from RTPT and one from RTPS; MVMVA must add none. The assertion also
    // guards the indexing below.
    ASSERT_EQ(g_noted.size(), 4u);
    // The fourth row repeats vertex 0, the one RTPS projects.
    const int32_t vertices[4][3] = {{1, 2, 3}, {-4, 5, -6}, {7, 8, 9}, {1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        const Noted& n = g_noted[static_cast<size_t>(i)];
        EXPECT_EQ(n.sx, static_cast<int16_t>(sxy[i] & 0xFFFF)) << i;
        EXPECT_EQ(n.sy, static_cast<int16_t>(sxy[i] >> 16)) << i;
        EXPECT_EQ(n.vx, vertices[i][0]);
        EXPECT_EQ(n.vy, vertices[i][1]);
        EXPECT_EQ(n.vz, vertices[i][2]);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(n.rotation[k], rt[k]);
        EXPECT_EQ(n.translation[0], -5);
        EXPECT_EQ(n.translation[1], 6);
        EXPECT_EQ(n.translation[2], 1000);
        EXPECT_EQ(n.h, 0xC000) << "H is handed on unsigned";
        EXPECT_EQ(n.ofx, 160 << 16);
        EXPECT_EQ(n.ofy, 120 << 16);
    }
    EXPECT_EQ(GTE_SetProjectionNote(nullptr), note);
}

} // namespace
