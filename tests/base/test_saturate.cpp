// The 16-bit limit at both ends and just inside them, for whole and real values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/saturate.h"

// The input is 64 bits wide, so the limit must apply before any narrowing: 1 << 32 has 32 zero low
// bits and would come out as 0 if cut to an int first, and 65535 cut to 16 bits would give -1, not
// 32767.
TEST(BaseClamp16, KeepsTheRangeAndStopsAtItsEnds)
{
    const struct {
        int64_t value;
        int16_t expected;
    } cases[] = {
        {0, 0},           {1, 1},           {-1, -1},         {32767, 32767},         {32768, 32767},
        {-32768, -32768}, {-32769, -32768}, {65535, 32767},   {-65536, -32768},       {INT32_MAX, 32767},
        {INT32_MIN, -32768}, {INT64_MAX, 32767}, {INT64_MIN, -32768}, {int64_t {1} << 32, 32767},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_clamp16(c.value), c.expected) << c.value;
}

// A fraction within the range is kept, not rounded: 32766.5 stays, while 32767.5 lies past the top
// and becomes 32767. NaN equals nothing, itself included, so these comparisons pass only if a real
// number comes back for it.
TEST(BaseClamp16, KeepsRealValuesRealAndSendsNaNToTheBottom)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        float expected;
    } cases[] = {
        {0.0f, 0.0f},          {1.75f, 1.75f},       {-1.75f, -1.75f},     {32766.5f, 32766.5f},
        {32767.0f, 32767.0f},  {32767.5f, 32767.0f}, {-32767.5f, -32767.5f}, {-32768.0f, -32768.0f},
        {-32768.5f, -32768.0f}, {1e9f, 32767.0f},    {-1e9f, -32768.0f},   {inf, 32767.0f},
        {-inf, -32768.0f},     {nan, -32768.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_clamp16_real(c.value), c.expected) << c.value;
    // The same limits with double arguments.
    EXPECT_EQ(base_clamp16_real(32767.25), 32767.0);
    EXPECT_EQ(base_clamp16_real(-32768.25), -32768.0);
    EXPECT_EQ(base_clamp16_real(-0.5), -0.5);
    EXPECT_EQ(base_clamp16_real(std::nan("")), -32768.0);
}
