// The console's 32-bit wrap against the low word of each value taken apart by hand.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/int_wrap.h"

TEST(BaseWrap32, KeepsTheLowWordAsASignedValue)
{
    struct Case {
        int64_t value;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 0},
        {-1, -1},
        {INT32_MAX, INT32_MAX},
        {int64_t {INT32_MAX} + 1, INT32_MIN},
        {int64_t {INT32_MIN} - 1, INT32_MAX},
        {int64_t {1} << 32, 0},
        {(int64_t {1} << 32) + 5, 5},
        {-(int64_t {1} << 32) - 7, -7},
        {int64_t {0x123456789A}, 0x3456789A},
        {INT64_MIN, 0},
        {INT64_MAX, -1},
        {int64_t {-320} * 0x7FFFFFFF, 320},
        {int64_t {0x10000} * 0x18000, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base_wrap32(c.value), c.expected) << c.value;
}

// Amounts a script may leave in a game variable: only their low 5 bits shift.
TEST(BaseShiftRight32, TakesTheLowFiveBitsOfTheAmount)
{
    const struct {
        int32_t value, amount, expected;
    } cases[] = {
        {-256, 4, -16}, {-256, 36, -16}, {-256, 32, -256}, {-256, -28, -16},
        {INT32_MIN, 31, -1}, {INT32_MAX, INT32_MIN, INT32_MAX}, {0x4000, INT32_MAX, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_shift_right32(c.value, c.amount), c.expected) << c.value << " >> " << c.amount;
}
