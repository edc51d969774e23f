// The projection division: listed rows and the bound against the exact quotient.
#include "console/gte/gte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Checks the 16.16 quotient of H over the depth and its overflow result, first on listed pairs,
// then on random pairs against floating point, and last at the overflow limit. The quotient comes
// from an approximation, so the exact rows pin its deviations and the random test bounds them.
TEST(GteDivide, ListedRows)
{
    struct Row {
        uint32_t h, sz3, q;
        int overflow;
    };
    const Row rows[] = {
        {1000, 1000, 0x10000, 0},    {1000, 501, 130811, 0}, {1000, 500, 0x1FFFF, 1},
        {0xFFFF, 0x8000, 131070, 0}, {29, 29, 65535, 0},     {267, 267, 65537, 0},
        {0, 0, 0x1FFFF, 1},          {5, 0, 0x1FFFF, 1},     {0, 1, 0, 0},
        {1, 1, 0x10000, 0},
    };
    for (const Row& row : rows) {
        int overflow = 0;
        EXPECT_EQ(GTE_Divide(row.h, row.sz3, &overflow), row.q) << row.h << "/" << row.sz3;
        EXPECT_EQ(overflow, row.overflow) << row.h << "/" << row.sz3;
    }
}

TEST(GteDivide, StaysWithinThreeOfTheExactQuotient)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> any(0, 0xFFFF);
    double worst = 0;
    int differs_from_rounded = 0;
    for (int i = 0; i < 200000; ++i) {
        // An odd depth is never zero, and h stays below twice the depth, so no pair can overflow.
        uint32_t sz3 = any(rng) | 1;
        uint32_t h = any(rng) % std::min<uint32_t>(2 * sz3, 0x10000);
        int overflow = 0;
        uint32_t q = GTE_Divide(h, sz3, &overflow);
        ASSERT_EQ(overflow, 0);
        double exact = std::min(65536.0 * h / sz3, double(0x1FFFF));
        worst = std::max(worst, std::fabs(q - exact));
        differs_from_rounded += q != static_cast<uint32_t>(std::lround(exact));
        ASSERT_LT(std::fabs(q - exact), 3.0) << h << "/" << sz3;
    }
    EXPECT_GT(differs_from_rounded, 0) << "the table division is not the rounded quotient";
    EXPECT_GT(worst, 1.0);
}

TEST(GteDivide, OverflowExactlyFromTwiceTheDepth)
{
    // The largest depth, 0x7FFF, keeps 2 * sz3 within 16 bits.
    for (uint32_t sz3 : {1u, 2u, 100u, 0x7FFFu}) {
        int overflow = 0;
        GTE_Divide(2 * sz3 - 1, sz3, &overflow);
        EXPECT_EQ(overflow, 0) << sz3;
        GTE_Divide(2 * sz3, sz3, &overflow);
        EXPECT_EQ(overflow, 1) << sz3;
    }
}

} // namespace
