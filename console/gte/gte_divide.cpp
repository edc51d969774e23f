// The projection division H / SZ3: a reciprocal from a 257-entry table refined by one
// Newton-Raphson step, as the chip computes it (the result is not always the rounded
// quotient, and callers rely on the chip's exact values).
#include "console/gte/gte.h"

#include <array>
#include <bit>
#include <cstddef>

namespace {

constexpr std::array<uint32_t, 257> make_reciprocal_table()
{
    std::array<uint32_t, 257> table {};
    for (int i = 0; i <= 256; ++i) {
        int value = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        table[static_cast<size_t>(i)] = static_cast<uint32_t>(value > 0 ? value : 0);
    }
    return table;
}

constexpr std::array<uint32_t, 257> kReciprocal = make_reciprocal_table();
static_assert(kReciprocal[0] == 255 && kReciprocal[1] == 253 && kReciprocal[256] == 0);

} // namespace

uint32_t GTE_Divide(uint32_t h, uint32_t sz3, int* overflow)
{
    h &= 0xFFFFu;
    sz3 &= 0xFFFFu;
    if (h >= 2 * sz3) {
        *overflow = 1;
        return 0x1FFFF;
    }
    int z = std::countl_zero(sz3) - 16;
    uint32_t n = h << z;
    int32_t d = static_cast<int32_t>(sz3 << z);
    int32_t u = static_cast<int32_t>(kReciprocal[static_cast<size_t>((d - 0x7FC0) >> 7)]) + 0x101;
    d = ((0x80 - d * u) >> 8) & 0x1FFFF;
    d = (0x80 + d * u) >> 8;
    uint64_t q = (static_cast<uint64_t>(n) * static_cast<uint64_t>(d) + 0x8000) >> 16;
    return q < 0x1FFFF ? static_cast<uint32_t>(q) : 0x1FFFFu;
}
