#pragma once

// The number reader shared by the SRT and ASS time parsers: scanf's %d (white space
// skipped, optional sign, decimal digits) without its undefined behaviour on overflow:
// a value beyond 32 bits is held at the nearest 32-bit limit. Times are then computed
// in 64 bits, so no field value can overflow them.

#include <cctype>
#include <climits>
#include <cstdint>

// Reads one number at *p and moves *p past it; false (p unchanged) when no digit follows.
inline bool subtitle_scan_int(const char** p, int64_t* out)
{
    const char* s = *p;
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return false;
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        if (value <= INT32_MAX)
            value = value * 10 + (*s - '0');
    }
    if (negative)
        value = -value;
    *out = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
    *p = s;
    return true;
}

// Moves *p past the character c when it stands there (scanf's literal in a format).
inline bool subtitle_scan_char(const char** p, char c)
{
    if (**p != c)
        return false;
    ++*p;
    return true;
}
