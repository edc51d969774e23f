// Projection set-up, the matrix stack, and the transformation, perspective and lighting
// calls of the geometry library.
#include "tests/console/geom/geom_test_util.h"
#include "console/gte/gte.h"

#include <cstdio>
#include <string>

namespace {

// Signed view of a control register, so that negative settings compare directly with plain
// integers.
int32_t control(int reg) { return static_cast<int32_t>(GTE_ReadControl(reg)); }
// Packs a screen position as the GTE does, x in the low half and y in the high half: (60, 20)
// becomes 0x0014003C. The mask stops the sign bits of a negative x from spilling into y.
int32_t sxy(int x, int y)
{
    return static_cast<int32_t>((static_cast<uint32_t>(x) & 0xFFFFu) | static_cast<uint32_t>(y) << 16);
}

// A camera 1000 units in front of the origin with a 320 x 240 screen centre.
void camera()
{
    // InitGeom has to come first, because it sets the offset, screen distance and depth cue itself
    // and would undo the values loaded below.
    InitGeom();
    SetGeomOffset(160, 120);
    SetGeomScreen(1000);
    MATRIX m = kIdentity;
    m.t[2] = 1000;
    SetRotMatrix(&m);
    SetTransMatrix(&m);
    SetDQA(-98);
    SetDQB(0x1400000);
}

TEST(GeomSetup, ProjectionDefaultsAndLoaders)
{
    InitGeom();
    EXPECT_EQ(control(GTE_ZSF3), 341);
    EXPECT_EQ(control(GTE_ZSF4), 256);
    EXPECT_EQ(control(GTE_H), 1000);
    EXPECT_EQ(control(GTE_DQA), -98);
    EXPECT_EQ(control(GTE_DQB), 340);
    EXPECT_EQ(control(GTE_OFX), 0);
    EXPECT_EQ(control(GTE_OFY), 0);

    // Offsets are stored with 16 fraction bits, so -10 becomes 0xFFF60000.
    SetGeomOffset(-10, 20);
    EXPECT_EQ(GTE_ReadControl(GTE_OFX), 0xFFF60000u);
    EXPECT_EQ(control(GTE_OFY), 20 << 16);
    // Just the low 16 bits of the distance are kept.
    SetGeomScreen(0x12345);
    EXPECT_EQ(control(GTE_H), 0x2345);
    SetBackColor(255, 128, 0);
    SetFarColor(1, 2, 3);
    // Colour components are stored times 16: 255 gives 4080 and 128 gives 2048. The first three
    // values belong to the back colour, the last three to the far colour.
    const int32_t colours[6] = {4080, 2048, 0, 16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(control(GTE_RBK + i), colours[i]);
        EXPECT_EQ(control(GTE_RFC + i), colours[3 + i]);
    }
    // The low half, 0x8000, reads back as a signed 16-bit number, -32768.
    SetDQA(0x18000);
    EXPECT_EQ(control(GTE_DQA), -0x8000);

    MATRIX m = geom_matrix({1, -2, 3, -4, 5, -6, 7, -8, -9}, -1, 2, -3);
    SetRotMatrix(&m);
    SetLightMatrix(&m);
    SetColorMatrix(&m);
    SetTransMatrix(&m);
    // The three matrices share one layout: four registers of paired elements and a fifth for the
    // last. Pairs run on across rows, so 3 ends row 0 and -4 starts row 1 in 0xFFFC0003.
    for (int base : {GTE_RT11RT12, GTE_L11L12, GTE_LR1LR2}) {
        EXPECT_EQ(GTE_ReadControl(base), 0xFFFE0001u);
        EXPECT_EQ(GTE_ReadControl(base + 1), 0xFFFC0003u);
        EXPECT_EQ(GTE_ReadControl(base + 2), 0xFFFA0005u);
        EXPECT_EQ(GTE_ReadControl(base + 3), 0xFFF80007u);
        EXPECT_EQ(control(base + 4), -9);
    }
    EXPECT_EQ(control(GTE_TRX), -1);
    EXPECT_EQ(control(GTE_TRY), 2);
    EXPECT_EQ(control(GTE_TRZ), -3);
}

TEST(GeomSetup, Fog)
{
    struct Row {
        int32_t a, b, h, dqa, dqb;
    };
    // For the first row, a * b / (b - a) is 1250, and 1250 * 256 / 1000 negated gives DQA -320.
    // DQB is b / (b - a) = 1.25 in 4096ths, 5120, times 4096, or 0x1400000. DQA is held between
    // -0x7FFF and 0x7FFF, which the third and fourth rows reach.
    const Row rows[] = {
        {1000, 5000, 1000, -320, 0x1400000},      {0, 100, 1, 0, 4096 * 4096},
        {100000, 200000, 1, 0x7FFF, 8192 * 4096}, // a x b wraps in 32 bits
        {-50000, 50000, 1, -0x7FFF, 2048 * 4096}, {1, 4000, -1, 256, ((4000 << 12) / 3999) << 12},
    };
    for (const Row& row : rows) {
        // Marker values written before each row keep the result of the previous row from passing
        // as the new one.
        SetDQA(1);
        SetDQB(2);
        SetFogNearFar(row.a, row.b, row.h);
        EXPECT_EQ(control(GTE_DQA), row.dqa) << row.a << "," << row.b;
        EXPECT_EQ(control(GTE_DQB), row.dqb) << row.a << "," << row.b;
    }
    // Too short a range, or a zero distance, leaves the fog alone.
    for (const Row& row :
         {Row {1000, 1099, 1000, 0, 0}, Row {1000, 5000, 0, 0, 0}, Row {0x7FFFFFFF, -0x7FFFFFFF, 1, 0, 0}}) {
        // The range 1099 - 1000 is 99, one short of the 100 accepted from the row {0, 100} above.
        // The markers 1 and 2 must still be there afterwards.
        SetDQA(1);
        SetDQB(2);
        SetFogNearFar(row.a, row.b, row.h);
        EXPECT_EQ(control(GTE_DQA), 1) << row.a << "," << row.b;
        EXPECT_EQ(control(GTE_DQB), 2) << row.a << "," << row.b;
    }

    // With equal arguments this matches the near and far pair 1000 and 5000. DQA follows -320 * 10
    // / -3 = 1066 in the second call, cut to a whole number, and a zero distance changes neither
    // register.
    SetFogNear(1000, 1000);
    EXPECT_EQ(control(GTE_DQA), -320);
    EXPECT_EQ(control(GTE_DQB), 0x1400000);
    SetFogNear(10, -3);
    EXPECT_EQ(control(GTE_DQA), 1066);
    SetDQB(5);
    SetFogNear(10, 0);
    EXPECT_EQ(control(GTE_DQA), 1066);
    EXPECT_EQ(control(GTE_DQB), 5);
}

std::string captured(void (*call)())
{
    testing::internal::CaptureStdout();
    call();
    // The messages may still sit in the stdio buffer, so they are flushed before the capture is
    // read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(GeomSetup, MatrixStackKeepsTwentyEntries)
{
    // The stack outlives a single test, so the counts below hold only from an empty start. The
    // test leaves it empty again.
    ASSERT_EQ(GeomMatrixStackDepth(), 0);
    EXPECT_EQ(captured(PopMatrix), "Error: Can't pop matrix,stack is empty!\n");
    for (int i = 0; i < 20; ++i) {
        MATRIX m = geom_matrix({i, 0, 0, 0, 0, 0, 0, 0, -i}, i, -i, 2 * i);
        SetRotMatrix(&m);
        SetTransMatrix(&m);
        EXPECT_EQ(captured(PushMatrix), "");
    }
    // The refused push must not change the depth, or the twenty pops below would be out of step.
    EXPECT_EQ(captured(PushMatrix), "Error: Can't push matrix,stack(max 20) is full!\n");
    EXPECT_EQ(GeomMatrixStackDepth(), 20);
    // Replaces the rotation left by the last push, so that the first pop has to restore entry 19
    // and cannot pass on old register contents.
    SetRotMatrix(&kIdentity);
    for (int i = 19; i >= 0; --i) {
        EXPECT_EQ(captured(PopMatrix), "");
        EXPECT_EQ(control(GTE_RT11RT12), i);
        EXPECT_EQ(control(GTE_RT33), -i) << "register 4 comes back sign-extended";
        EXPECT_EQ(control(GTE_TRY), -i);
        EXPECT_EQ(control(GTE_TRZ), 2 * i);
    }
    EXPECT_EQ(GeomMatrixStackDepth(), 0);
    EXPECT_EQ(captured(PopMatrix), "Error: Can't pop matrix,stack is empty!\n");
}

TEST(GeomTransform, RotTransKeepsMacsOrSaturatedIr)
{
    MATRIX m = kRotZ90;
    // The rotated x of -200 plus 40000 is 39800, above the 16-bit limit. RotTrans returns it whole
    // and RotTransSV holds it at 0x7FFF, yet both report the saturation: bit 24 for IR1 and bit 31
    // as the error summary.
    m.t[0] = 40000;
    SetRotMatrix(&m);
    SetTransMatrix(&m);
    SVECTOR in {100, 200, 300, 0};
    VECTOR out {};
    int32_t flag = -1;
    EXPECT_EQ(RotTrans(&in, &out, &flag), static_cast<int32_t>(0x81000000u));
    EXPECT_EQ(flag, static_cast<int32_t>(0x81000000u));
    expect_vector(out, 39800, 100, 300, "RotTrans");
    SVECTOR sv {};
    EXPECT_EQ(RotTransSV(&in, &sv, &flag), static_cast<int32_t>(0x81000000u));
    EXPECT_EQ(sv.vx, 0x7FFF);
    EXPECT_EQ(sv.vy, 100);
    EXPECT_EQ(sv.vz, 300);
}

TEST(GeomTransform, RotTransPersProjects)
{
    camera();
    SVECTOR v {100, 50, 0, 0};
    int32_t xy = 0, p = 0, flag = -1;
    // At depth 1000 with screen distance 1000 the scale is 1, so (100, 50) lands at (260, 170).
    // The return value is a quarter of the depth. p is (0x1400000 - 98 * 65536) >> 12 = 3552.
    EXPECT_EQ(RotTransPers(&v, &xy, &p, &flag), 250);
    EXPECT_EQ(xy, sxy(260, 170));
    EXPECT_EQ(p, 3552);
    EXPECT_EQ(flag, 0);

    // The default DQB of 340 is far too small to offset -98 * 65536, so the depth cue goes
    // negative, is held at 0 and sets flag bit 12. The offset must be loaded again, while the
    // camera's translation is still in force.
    InitGeom(); // the default depth cue gives no fog at all
    SetGeomOffset(160, 120);
    EXPECT_EQ(RotTransPers(&v, &xy, &p, &flag), 250);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(flag, 0x1000);

    // This vertex ends at depth 0, so the perspective division overflows: bit 17, with the summary
    // bit 31.
    SVECTOR behind {0, 0, -1000, 0};
    RotTransPers(&behind, &xy, &p, &flag);
    EXPECT_EQ(flag & static_cast<int32_t>(0x80020000u), static_cast<int32_t>(0x80020000u));
}

TEST(GeomTransform, RotTransPersOfThreeAndFour)
{
    camera();
    SVECTOR a {-100, -100, 0, 0}, b {100, -100, 0, 0}, c {-100, 100, 0, 0}, d {2000, 100, 0, 0};
    int32_t s0, s1, s2, s3, p, flag;
    EXPECT_EQ(RotTransPers3(&a, &b, &c, &s0, &s1, &s2, &p, &flag), 250);
    EXPECT_EQ(s0, sxy(60, 20));
    EXPECT_EQ(s1, sxy(260, 20));
    EXPECT_EQ(s2, sxy(60, 220));
    EXPECT_EQ(p, 3552);
    EXPECT_EQ(flag, 0);

    // The fourth vertex leaves the screen: its flags join those of the first three.
    EXPECT_EQ(RotTransPers4(&a, &b, &c, &d, &s0, &s1, &s2, &s3, &p, &flag), 250);
    EXPECT_EQ(s0, sxy(60, 20));
    EXPECT_EQ(s2, sxy(60, 220));
    EXPECT_EQ(s3, sxy(0x3FF, 220));
    EXPECT_EQ(flag, static_cast<int32_t>(0x80004000u));
    // Now the first vertex goes off screen and the fourth does not. A flag taken from the last
    // projection alone would be 0.
    SVECTOR a_far_left {-3000, 0, 0, 0};
    SVECTOR near_d {0, 0, 0, 0};
    RotTransPers4(&a_far_left, &b, &c, &near_d, &s0, &s1, &s2, &s3, &p, &flag);
    EXPECT_EQ(s3, sxy(160, 120));
    EXPECT_EQ(flag, static_cast<int32_t>(0x80004000u)) << "the RTPT's flags survive the RTPS";
}

TEST(GeomTransform, RotAverageNclip4)
{
    camera();
    SVECTOR a {-100, -100, 0, 0}, b {100, -100, 0, 0}, c {-100, 100, 0, 0}, d {100, 100, 0, 0};
    int32_t s[4] = {1, 1, 1, 1}, p = 1, otz = 1, flag = -1;
    // The first three corners span 200 by 200 pixels, and the clip value is twice the triangle's
    // signed area, 40000. otz is a quarter of the average depth of 1000.
    EXPECT_EQ(RotAverageNclip4(&a, &b, &c, &d, &s[0], &s[1], &s[2], &s[3], &p, &otz, &flag), 40000);
    EXPECT_EQ(s[0], sxy(60, 20));
    EXPECT_EQ(s[1], sxy(260, 20));
    EXPECT_EQ(s[2], sxy(60, 220));
    EXPECT_EQ(s[3], sxy(260, 220));
    EXPECT_EQ(p, 3552);
    EXPECT_EQ(otz, 250);
    EXPECT_EQ(flag, 0);

    // Facing away: the clip value comes back, only the flag of the RTPT is written.
    int32_t t[4] = {1, 1, 1, 1};
    p = otz = 1;
    // Swapping b and c reverses the winding. With x held at -1024, the clip value is -(260 + 1024)
    // * 200 = -256800. The outputs preset to 1 show that nothing else was stored.
    SVECTOR off_a {-3000, -100, 0, 0};
    // (-1024, 20), (60, 220), (260, 20): the first corner is held at the screen edge.
    EXPECT_EQ(RotAverageNclip4(&off_a, &c, &b, &d, &t[0], &t[1], &t[2], &t[3], &p, &otz, &flag), -256800);
    EXPECT_EQ(flag, static_cast<int32_t>(0x80004000u));
    for (int32_t v : t)
        EXPECT_EQ(v, 1);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(otz, 1);
}

TEST(GeomTransform, NormalClipOfScreenPositions)
{
    // Reversing the corners flips the sign, and three points on one line give 0.
    EXPECT_EQ(NormalClip(sxy(0, 0), sxy(10, 0), sxy(0, 10)), 100);
    EXPECT_EQ(NormalClip(sxy(0, 10), sxy(10, 0), sxy(0, 0)), -100);
    EXPECT_EQ(NormalClip(sxy(-5, -5), sxy(5, 5), sxy(10, 10)), 0);
}

TEST(GeomTransform, Lighting)
{
    // For a normal along z the first light gives 4096 and the second -4096, which is clamped to 0.
    // The colour matrix then feeds the first light alone to red, green and blue.
    MATRIX light = geom_matrix({0, 0, 4096, 0, 0, -4096, 0, 0, 0});
    MATRIX colour = geom_matrix({4096, 0, 0, 4096, 0, 0, 4096, 0, 0});
    SetLightMatrix(&light);
    SetColorMatrix(&colour);
    SetBackColor(0, 0, 0);
    SetFarColor(0, 0, 0);
    SVECTOR normal {0, 0, 4096, 0};
    VECTOR lit {};
    LocalLight(&normal, &lit);
    expect_vector(lit, 4096, 0, 0, "LocalLight clamps at 0");

    CVECTOR base {200, 100, 50, 0x30}, out {};
    NormalColorCol(&normal, &base, &out);
    EXPECT_EQ(out.r, 200);
    EXPECT_EQ(out.g, 100);
    EXPECT_EQ(out.b, 50);
    EXPECT_EQ(out.cd, 0x30);
    // A depth cue of 2048 is halfway to the far colour. That colour is black, so the lit values
    // are halved.
    NormalColorDpq(&normal, &base, 2048, &out);
    EXPECT_EQ(out.r, 100);
    EXPECT_EQ(out.g, 50);
    EXPECT_EQ(out.b, 25);
    // Full light is 4096 / 16 = 256, held at 255. The half-length normal further down gives 2048 /
    // 16 = 128 in the same way.
    NormalColor(&normal, &out);
    EXPECT_EQ(out.r, 255) << "colour without the base: white light";
    EXPECT_EQ(out.g, 255);
    EXPECT_EQ(out.cd, 0x30);

    SVECTOR half {0, 0, 2048, 0}, none {0, 0, 0, 0};
    CVECTOR o1 {}, o2 {}, o3 {};
    NormalColorCol3(&normal, &half, &none, &base, &o1, &o2, &o3);
    EXPECT_EQ(o1.r, 200);
    EXPECT_EQ(o2.r, 100);
    EXPECT_EQ(o3.r, 0);
    // The normals come in another order than in the call above, so results stored in the wrong
    // output would be noticed.
    NormalColor3(&half, &none, &normal, &o1, &o2, &o3);
    EXPECT_EQ(o1.g, 128);
    EXPECT_EQ(o2.g, 0);
    EXPECT_EQ(o3.g, 255);

    DpqColor(&base, 2048, &out);
    EXPECT_EQ(out.r, 100);
    EXPECT_EQ(out.b, 25);
    VECTOR ir {4096, 2048, 0, 0};
    ColorCol(&ir, &base, &out); // the colour matrix spreads IR1 to all three channels
    EXPECT_EQ(out.r, 200);
    EXPECT_EQ(out.g, 100);
    EXPECT_EQ(out.b, 50);
    ColorDpq(&ir, &base, 4096, &out);
    EXPECT_EQ(out.r, 0) << "fully toward the black far colour";
}

} // namespace
