// Rotation matrices from angles and the matrix arithmetic of the geometry library.
#include "tests/console/geom/geom_test_util.h"
#include "console/gte/gte.h"

#include <cmath>
#include <random>

namespace {

// Reference matrix in which 1.0 is one, where MATRIX uses 4096; expect_near_rotation does the
// scaling.
struct Mat3 {
    double m[3][3];
};

// Rows of a times columns of b, so b acts first on a column vector. The sum needs r to start at
// zero.
Mat3 product(const Mat3& a, const Mat3& b)
{
    Mat3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// A full turn is 4096 units: angle 1024 gives a = pi / 2, so c is 0 and s is 1. Axis 0 is x, 1 is
// y and any other value is z.
Mat3 axis_rotation(int axis, int angle)
{
    double a = 2 * M_PI * angle / 4096, c = std::cos(a), s = std::sin(a);
    if (axis == 0)
        return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
    if (axis == 1)
        return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// The tolerance is in units of 1/4096. A failed ASSERT_NEAR leaves this helper only, so the
// calling test carries on with its next check.
void expect_near_rotation(const MATRIX& m, const Mat3& exact, double tolerance, const char* what)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ASSERT_NEAR(m.m[i][j], 4096 * exact.m[i][j], tolerance) << what << " " << i << j;
}

TEST(GeomRotation, ListedAngles)
{
    // The matrix starts with nine nonzero values so that an element the call fails to write shows
    // up, and with a translation that has to survive all the rotations below.
    MATRIX m = geom_matrix({1, 2, 3, 4, 5, 6, 7, 8, 9}, 11, 12, 13);
    SVECTOR r {0, 0, 0, 0};
    EXPECT_EQ(RotMatrix(&r, &m), &m);
    expect_matrix(m, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, "RotMatrix 0");
    expect_translation(m, 11, 12, 13, "translation untouched");
    r = {1024, 0, 0, 0};
    RotMatrix(&r, &m);
    expect_matrix(m, {4096, 0, 0, 0, 0, -4096, 0, 4096, 0}, "RotMatrix x 1024");
    r = {0, 1024, 0, 0};
    RotMatrix(&r, &m);
    expect_matrix(m, {0, 0, 4096, 0, 4096, 0, -4096, 0, 0}, "RotMatrix y 1024");
    r = {0, 0, 1024, 0};
    RotMatrixYXZ(&r, &m);
    expect_matrix(m, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, "RotMatrixYXZ z 1024");
    r = {1024, 0, 0, 0};
    RotMatrixZYX(&r, &m);
    expect_matrix(m, {4096, 0, 0, 0, 0, -4096, 0, 4096, 0}, "RotMatrixZYX x 1024");
    expect_translation(m, 11, 12, 13, "translation untouched");
}

TEST(GeomRotation, SingleAxisRotationsPremultiply)
{
    MATRIX m = geom_matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    EXPECT_EQ(RotMatrixZ(1024, &m), &m);
    expect_matrix(m, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, "Z");
    // Rx moves row 1 into row 2 and the negated row 2 into row 1, which gives {0, 0, -4096} and
    // {4096, 0, 0}. Postmultiplying would give a different matrix, so this step pins the order.
    RotMatrixX(1024, &m); // Rx x Rz
    expect_matrix(m, {0, -4096, 0, 0, 0, -4096, 4096, 0, 0}, "X then");
    RotMatrixY(-1024, &m);
    expect_matrix(m, {-4096, 0, 0, 0, 0, -4096, 0, -4096, 0}, "Y then");

    // Truncation toward minus infinity in each step.
    m = geom_matrix({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Sine and cosine of 512 are both 2896. Element 0 is 2896 >> 12 = 0, but element 1 is -2896 >>
    // 12 = -1, where rounding toward zero would give 0.
    RotMatrixZ(512, &m);
    expect_matrix(m, {0, -1, 0, 0, 0, 0, 0, 0, 1}, "sub-unit entries");
}

TEST(GeomRotation, AgreeWithFloatingPointProducts)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> angle(-8192, 8192);
    for (int i = 0; i < 3000; ++i) {
        // Angles cover two full turns each way, so negative values and wrapping are exercised too.
        // The fixed seed makes a failure repeatable.
        SVECTOR r {static_cast<int16_t>(angle(rng)), static_cast<int16_t>(angle(rng)), static_cast<int16_t>(angle(rng)),
                   0};
        Mat3 rx = axis_rotation(0, r.vx), ry = axis_rotation(1, r.vy), rz = axis_rotation(2, r.vz);
        MATRIX m {};
        RotMatrix(&r, &m);
        // Each >> 12 truncates and each table entry is rounded; nested products add up.
        expect_near_rotation(m, product(product(rx, ry), rz), 3, "RotMatrix");
        RotMatrixYXZ(&r, &m);
        expect_near_rotation(m, product(product(ry, rx), rz), 3.5, "RotMatrixYXZ");
        RotMatrixZYX(&r, &m);
        expect_near_rotation(m, product(product(rz, ry), rx), 4.5, "RotMatrixZYX");
    }
}

TEST(GeomMatrix, ProductsAndWhichTranslationTheyClear)
{
    MATRIX m2 = geom_matrix({}, 7, 8, 9);
    // Row 0 of the first factor is (0, -1, 0), so row 0 of the product is the negated row 1 of the
    // second, (0, 0, 4096). The reverse order would give another matrix.
    EXPECT_EQ(MulMatrix0(&kRotZ90, &kRotX90, &m2), &m2);
    expect_matrix(m2, {0, 0, 4096, 4096, 0, 0, 0, 4096, 0}, "MulMatrix0");
    expect_translation(m2, 7, 8, 9, "MulMatrix0 keeps m2.t");
    // One control register holds two elements, the first in the low half: RT11 is 0 and RT12 is
    // -4096, or 0xF000, hence 0xF0000000.
    EXPECT_EQ(GTE_ReadControl(GTE_RT11RT12), 0xF0000000u) << "m0 stays the GTE rotation";

    MATRIX m0 = kRotZ90;
    m0.t[0] = 5;
    MATRIX m1 = kRotX90;
    m1.t[1] = 6;
    // MulMatrix puts the product in its first argument and MulMatrix2 in its second. In both, the
    // matrix written to loses its translation and the other keeps its own.
    EXPECT_EQ(MulMatrix(&m0, &m1), &m0);
    expect_matrix(m0, {0, 0, 4096, 4096, 0, 0, 0, 4096, 0}, "MulMatrix");
    expect_translation(m0, 0, 0, 0, "MulMatrix clears m0.t");
    expect_translation(m1, 0, 6, 0, "MulMatrix leaves m1.t");

    m0 = kRotZ90;
    m0.t[0] = 5;
    EXPECT_EQ(MulMatrix2(&m0, &m1), &m1);
    expect_matrix(m1, {0, 0, 4096, 4096, 0, 0, 0, 4096, 0}, "MulMatrix2");
    expect_translation(m1, 0, 0, 0, "MulMatrix2 clears m1.t");
    expect_translation(m0, 5, 0, 0, "MulMatrix2 leaves m0.t");

    // A matrix times itself in place, with fractions: (0.5 0.25 / ...) squared.
    MATRIX half = geom_matrix({2048, 1024, 0, -1024, 2048, 0, 0, 0, -4096});
    // All three roles fall on one matrix, so the result must not overwrite elements still to be
    // read. Element 0 is (2048 * 2048 - 1024 * 1024) / 4096 = 768.
    MulMatrix(&half, &half);
    expect_matrix(half, {768, 1024, 0, -1024, 768, 0, 0, 0, 4096}, "in place");
    MATRIX odd = geom_matrix({3, 0, 0, 0, -3, 0, 0, 0, 1});
    MulMatrix0(&odd, &odd, &odd);
    expect_matrix(odd, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "products below one unit truncate");
}

TEST(GeomMatrix, MulRotMatrixTransformsEachRow)
{
    // MulRotMatrix takes its left operand from the GTE rotation registers, so they must be loaded
    // first. Each row of m is turned as a vector: (100, 200, 300) becomes (-200, 100, 300), which
    // is not what an ordinary matrix product would give.
    SetRotMatrix(&kRotZ90);
    MATRIX m = geom_matrix({4096, 0, 0, 0, 4096, 0, 100, 200, 300}, 1, 2, 3);
    EXPECT_EQ(MulRotMatrix(&m), &m);
    expect_matrix(m, {0, 4096, 0, -4096, 0, 0, -200, 100, 300}, "MulRotMatrix");
    expect_translation(m, 1, 2, 3, "MulRotMatrix");
}

TEST(GeomMatrix, CompositionWithTranslation)
{
    MATRIX m0 = kRotZ90;
    m0.t[0] = 10;
    m0.t[1] = 20;
    m0.t[2] = 30;
    // The z of 70000 does not fit in 16 bits. CompMatrix sees 70000 - 65536 = 4464, while
    // CompMatrixLV keeps the full value. Both then rotate the vector and add m0.t, so x is -200 +
    // 10 = -190.
    MATRIX m1 = geom_matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, 100, 200, 70000);
    MATRIX m2 {};
    EXPECT_EQ(CompMatrix(&m0, &m1, &m2), &m2);
    expect_matrix(m2, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, "CompMatrix");
    expect_translation(m2, -190, 120, 4464 + 30, "CompMatrix uses 16 bits of m1.t");
    EXPECT_EQ(CompMatrixLV(&m0, &m1, &m2), &m2);
    expect_translation(m2, -190, 120, 70030, "CompMatrixLV");
    // The output is also the second input, so its rotation and translation must both be read
    // before they are replaced.
    CompMatrixLV(&m0, &m1, &m1);
    expect_matrix(m1, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, "into m1");
    expect_translation(m1, -190, 120, 70030, "into m1");
}

TEST(GeomMatrix, ScaleAndTranslate)
{
    MATRIX m = geom_matrix({100, 200, 300, 100, 200, 300, 1, 2, 4096}, 4, 5, 6);
    // v.vx, v.vy and v.vz scale rows 0, 1 and 2. The factor -1 is -1/4096, and rounding down turns
    // 1, 2 and 4096 alike into -1.
    VECTOR v {4096, 2048, -1, 0};
    EXPECT_EQ(ScaleMatrix(&m, &v), &m);
    expect_matrix(m, {100, 200, 300, 50, 100, 150, -1, -1, -1}, "ScaleMatrix scales rows");
    expect_translation(m, 4, 5, 6, "ScaleMatrix");
    VECTOR t {-7, 1 << 30, 9, 0};
    EXPECT_EQ(TransMatrix(&m, &t), &m);
    expect_translation(m, -7, 1 << 30, 9, "TransMatrix");
    expect_matrix(m, {100, 200, 300, 50, 100, 150, -1, -1, -1}, "TransMatrix");
}

TEST(GeomMatrix, ApplyMatrixVariants)
{
    MATRIX m = kRotZ90;
    // The 999 sits both in the matrix and, through SetTransMatrix, in the GTE. Had either been
    // added, x would be 799 and not -200.
    m.t[0] = 999;
    SetTransMatrix(&m);
    SVECTOR in {100, 200, 300, 0};
    VECTOR out {};
    EXPECT_EQ(ApplyMatrix(&m, &in, &out), &out);
    expect_vector(out, -200, 100, 300, "ApplyMatrix adds no translation");
    SVECTOR sv {};
    EXPECT_EQ(ApplyMatrixSV(&kRotX90, &in, &sv), &sv);
    EXPECT_EQ(sv.vx, 100);
    EXPECT_EQ(sv.vy, -300);
    EXPECT_EQ(sv.vz, 200);
    SVECTOR big {32767, 0, 0, 0};
    // A factor of 2.0 takes 32767 to 65534, which fits the 32-bit VECTOR result but not the 16-bit
    // SVECTOR one, where it is held at 32767.
    MATRIX doubled = geom_matrix({8192, 0, 0, 0, 0, 0, 0, 0, 0});
    ApplyMatrix(&doubled, &big, &out);
    EXPECT_EQ(out.vx, 65534) << "MAC is not saturated";
    ApplyMatrixSV(&doubled, &big, &sv);
    EXPECT_EQ(sv.vx, 32767) << "IR is";
    SetRotMatrix(&kRotZ90);
    ApplyRotMatrix(&in, &out);
    expect_vector(out, -200, 100, 300, "ApplyRotMatrix");
}

TEST(GeomMatrix, LongVectorProducts)
{
    MATRIX m = geom_matrix({2048, 0, 0, 0, 4096, 0, 0, 0, -4096});
    VECTOR in {1000000, -123456789, 5, 0};
    VECTOR out {};
    EXPECT_EQ(ApplyMatrixLV(&m, &in, &out), &out);
    expect_vector(out, 500000, -123456789, -5, "ApplyMatrixLV");
    SetRotMatrix(&kRotZ90);
    // These are the largest magnitudes the random test below draws as well. The quarter turn maps
    // (x, y) to (-y, x), so both outputs become (1 << 30) - 1.
    VECTOR edge {(1 << 30) - 1, -((1 << 30) - 1), 0, 0};
    EXPECT_EQ(ApplyRotMatrixLV(&edge, &out), &out);
    expect_vector(out, (1 << 30) - 1, (1 << 30) - 1, 0, "ApplyRotMatrixLV at the range ends");

    // Against the exact product over the whole range.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> component(-(1 << 30) + 1, (1 << 30) - 1);
    std::uniform_int_distribution<int> element(-4096, 4096);
    for (int i = 0; i < 2000; ++i) {
        MATRIX r {};
        for (auto& row : r.m)
            for (auto& e : row)
                e = static_cast<int16_t>(element(rng));
        VECTOR v {component(rng), component(rng), component(rng), 0};
        ApplyMatrixLV(&r, &v, &out);
        const int32_t got[3] = {out.vx, out.vy, out.vz};
        for (int k = 0; k < 3; ++k) {
            double exact = (double(r.m[k][0]) * v.vx + double(r.m[k][1]) * v.vy + double(r.m[k][2]) * v.vz) / 4096;
            // Three terms of up to 1 << 30 can add to about 3.2e9, beyond an int32_t. Rows whose
            // exact result comes near that limit are left out, as no meaningful 32-bit answer
            // exists for them.
            if (std::fabs(exact) < 2e9) {
                ASSERT_NEAR(got[k], exact, 3.0) << i << " row " << k;
            }
        }
    }
}

} // namespace
