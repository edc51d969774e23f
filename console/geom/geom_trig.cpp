// Table-driven sine, cosine, arc tangent and square root in the console's fixed point.
#include "console/geom/geom.h"
#include "console/gte/gte.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace {

struct SineEntry {
    int16_t sine, cosine;
};

const std::array<SineEntry, 4096>& sine_table()
{
    static const std::array<SineEntry, 4096> table = [] {
        std::array<SineEntry, 4096> t {};
        for (int i = 0; i < 4096; ++i) {
            double angle = 2 * M_PI * i / 4096;
            t[static_cast<size_t>(i)].sine = static_cast<int16_t>(std::lround(4096 * std::sin(angle)));
            t[static_cast<size_t>(i)].cosine = static_cast<int16_t>(std::lround(4096 * std::cos(angle)));
        }
        return t;
    }();
    return table;
}

// Entry i: the angle of the ratio i / 1024 in 4096ths of a turn, biased upward so that it
// stays within 0.74 above and 0.37 below the true angle.
const std::array<int16_t, 1025>& arc_tangent_table()
{
    static const std::array<int16_t, 1025> table = [] {
        std::array<int16_t, 1025> t {};
        for (int i = 0; i <= 1024; ++i)
            t[static_cast<size_t>(i)] = static_cast<int16_t>(std::floor(std::atan(i / 1024.0) * 2048 / M_PI + 0.728));
        return t;
    }();
    return table;
}

// floor(512 x sqrt(k)) for k = 64..255, in integers.
constexpr std::array<int16_t, 192> make_root_table()
{
    std::array<int16_t, 192> t {};
    for (uint32_t k = 64; k < 256; ++k) {
        uint32_t square = k << 18, low = 0, high = 8192; // low^2 <= square < high^2
        while (high - low > 1) {
            uint32_t mid = (low + high) / 2;
            (mid * mid <= square ? low : high) = mid;
        }
        t[k - 64] = static_cast<int16_t>(low);
    }
    return t;
}

constexpr std::array<int16_t, 192> kRootTable = make_root_table();
static_assert(kRootTable[0] == 4096 && kRootTable[191] == 8175);

uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Ratio of the smaller magnitude to the larger in 1024ths; large numerators divide by the
// scaled-down denominator instead, as the console did to stay within 32 bits.
size_t ratio_index(uint32_t small, uint32_t large)
{
    uint32_t ratio = (small & 0xFFE00000u) ? small / (large >> 10) : small * 1024u / large;
    return ratio > 1024 ? 1024 : ratio;
}

} // namespace

int32_t rsin(int32_t a)
{
    if (a >= 0)
        return sine_table()[static_cast<uint32_t>(a) & 0xFFFu].sine;
    return -sine_table()[magnitude(a) & 0xFFFu].sine;
}

int32_t rcos(int32_t a) { return sine_table()[magnitude(a) & 0xFFFu].cosine; }

int32_t ratan2(int32_t y, int32_t x)
{
    if (x == 0 && y == 0)
        return 0;
    uint32_t ax = magnitude(x), ay = magnitude(y);
    const std::array<int16_t, 1025>& table = arc_tangent_table();
    int32_t angle = ay < ax ? table[ratio_index(ay, ax)] : 1024 - table[ratio_index(ax, ay)];
    if (x < 0)
        angle = 2048 - angle;
    return y < 0 ? -angle : angle;
}

int32_t SquareRoot0(int32_t a)
{
    if (a <= 0)
        return 0;
    uint32_t value = static_cast<uint32_t>(a);
    int n = GTE_CountLeadingZeros(value) & ~1;
    uint32_t k = n <= 22 ? value >> (24 - n) : value << (n - 24);
    return (int32_t {kRootTable[k - 64]} << ((31 - n) >> 1)) >> 12;
}
