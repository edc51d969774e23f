// Results limited to the 16-bit signed range, as the console's sound and geometry units
// limit theirs and as a 16-bit sample is made from a wider or a real value: a value beyond
// the range stands at the end it passed.
#pragma once

#include <cstdint>

inline int16_t base_clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The same for a real value, kept real so the caller rounds or truncates as its format
// wants. NaN, which no conversion to an integer takes, stands at -32768.
template <typename Real> Real base_clamp16_real(Real v)
{
    if (!(v > Real(-32768)))
        return Real(-32768);
    return v > Real(32767) ? Real(32767) : v;
}
