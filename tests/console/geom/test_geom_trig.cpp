// Sine, cosine, arc tangent and square root tables and their entry points.
#include "console/geom/geom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs a Python snippet and returns the integers it prints, or nothing without Python.
std::vector<long> python_integers(const std::string& code)
{
    // The shell gets the code in single quotes, so a snippet must not contain any. Error text is
    // discarded; without Python nothing is printed and the list stays empty.
    std::string command = "python3 -c '" + code + "' 2>/dev/null";
    std::vector<long> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return values;
    long v;
    // Reading stops at the end of output or at the first text that is not a number.
    while (std::fscanf(pipe, "%ld", &v) == 1)
        values.push_back(v);
    pclose(pipe);
    return values;
}

TEST(GeomTrig, SineAndCosineMatchPythonsRoundedValues)
{
    // Each angle prints its sine and then its cosine, giving 8192 values with the sine of i at 2 *
    // i. Adding 0.5 and taking the floor rounds halves upward, unlike Python's own round, which
    // goes to the even neighbour.
    std::vector<long> expected =
        python_integers("import math\n"
                        "for i in range(4096):\n"
                        "    a = 2 * math.pi * i / 4096\n"
                        "    print(math.floor(4096 * math.sin(a) + 0.5), math.floor(4096 * math.cos(a) + 0.5))");
    ASSERT_FALSE(expected.empty()) << "python3 is not available";
    ASSERT_EQ(expected.size(), 8192u);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(rsin(i), expected[2 * static_cast<size_t>(i)]) << i;
        ASSERT_EQ(rcos(i), expected[2 * static_cast<size_t>(i) + 1]) << i;
    }
}

TEST(GeomTrig, SineAndCosineRows)
{
    struct Row {
        int32_t a, sine, cosine;
    };
    // Angles wrap at 4096. INT_MIN is a multiple of that and acts as 0, INT_MAX acts as -1 and
    // -INT_MAX as 1. One step is about 6.28, which rounds to 6.
    const Row rows[] = {
        {0, 0, 4096},        {1024, 4096, 0},     {-1024, -4096, 0},   {2048, 0, -4096},
        {4096 + 1, 6, 4096}, {1, 6, 4096},        {-1, -6, 4096},      {3072, -4096, 0},
        {INT_MIN, 0, 4096},  {INT_MAX, -6, 4096}, {-INT_MAX, 6, 4096}, {512, 2896, 2896},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rsin(row.a), row.sine) << row.a;
        EXPECT_EQ(rcos(row.a), row.cosine) << row.a;
    }
}

TEST(GeomTrig, ArcTangentRowsBoundsAndMonotony)
{
    // ratan2(i, 1024) reads table entry i directly.
    const int rows[][2] = {{0, 0},     {1, 1},     {2, 2},     {64, 41},    {128, 81},
                           {256, 160}, {512, 302}, {768, 420}, {1000, 504}, {1023, 512}};
    for (const auto& row : rows)
        EXPECT_EQ(ratan2(row[0], 1024), row[1]) << row[0];
    EXPECT_EQ(ratan2(1024, 1024), 512);
    int previous = 0;
    for (int i = 0; i < 1024; ++i) {
        int entry = ratan2(i, 1024);
        // Half a turn is 2048 units. The band is lopsided because entries can lie further above
        // the exact angle than below it: for i = 2 the angle is 1.27 and the entry 2, nearly the
        // full 0.74 allowed.
        double exact = std::atan(i / 1024.0) * 2048 / M_PI;
        EXPECT_LE(entry, exact + 0.74) << i;
        EXPECT_GE(entry, exact - 0.37) << i;
        EXPECT_GE(entry, previous) << i;
        previous = entry;
    }
}

TEST(GeomTrig, ArcTangentQuadrantsAndExtremes)
{
    struct Row {
        int32_t y, x, angle;
    };
    // Results run from -2048 to 2048. Half a turn is positive when y is 0 and negative when y is
    // just below it. The INT_MIN rows matter because that value has no positive counterpart in 32
    // bits.
    const Row rows[] = {
        {0, 0, 0},           {1, 1, 512},        {1, -1, 1536},      {-1, -1, -1536},         {0, -5, 2048},
        {0, 5, 0},           {5, 0, 1024},       {-5, 0, -1024},     {INT_MAX, INT_MAX, 512}, {INT_MIN, INT_MIN, -1536},
        {INT_MIN, 0, -1024}, {0, INT_MIN, 2048}, {INT_MAX, 1, 1024}, {1, INT_MAX, 0},         {-1, -INT_MAX, -2048},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ratan2(row.y, row.x), row.angle) << row.y << "," << row.x;
}

TEST(GeomTrig, ArcTangentFollowsAtan2)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> small(-5000, 5000);
    std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds draw from the full 32-bit range and even rounds from small values, where a
        // change of one in y or x moves the angle more.
        int32_t y = i & 1 ? any(rng) : small(rng);
        int32_t x = i & 1 ? any(rng) : small(rng);
        // The origin has no direction; its result of 0 is fixed by the rows in the test before.
        if (x == 0 && y == 0)
            continue;
        double exact = std::atan2(double(y), double(x)) * 2048 / M_PI;
        int32_t got = ratan2(y, x);
        ASSERT_LE(std::fabs(got - exact), 1.75) << y << "," << x;
    }
}

TEST(GeomTrig, SquareRootRowsAndBound)
{
    // Results may fall short of the true root, as 999 for 1000000 shows, and negative arguments
    // give 0.
    const int32_t rows[][2] = {{0, 0},  {1, 1},       {2, 1},         {3, 1},
                               {4, 2},  {100, 10},    {1000000, 999}, {0x7FFFFFFF, 46152},
                               {-1, 0}, {INT_MIN, 0}, {4096, 64}};
    for (const auto& row : rows)
        EXPECT_EQ(SquareRoot0(row[0]), row[1]) << row[0];
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> any(1 << 16, INT_MAX);
    for (int i = 0; i < 20000; ++i) {
        int32_t a = any(rng);
        // The result must not exceed the true root. Dropping bits below an index of at least 64
        // lowers the argument by less than 1/64 and so the root by about 1/128; the extra 1 covers
        // the final truncation.
        double exact = std::sqrt(double(a));
        ASSERT_LE(SquareRoot0(a), exact) << a;
        // Only the top 8 significant bits (at least 64) of the argument reach the table.
        ASSERT_GE(SquareRoot0(a), exact * (1 - 1.0 / 128) - 1) << a;
    }
}

} // namespace
