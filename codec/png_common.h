// Byte-level pieces that the PNG reader and writer share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/malloced.h"

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The Paeth predictor of the left, upper and upper-left bytes, written with differences
// only so that it compiles without branches.
inline int png_paeth(int a, int b, int c)
{
    int pa = b > c ? b - c : c - b;
    int pb = a > c ? a - c : c - a;
    int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;
    int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

inline uint16_t png_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

inline uint32_t png_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void png_put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A buffer from malloc: the codecs hand pictures to callers who release them with free(),
// and report a failed allocation instead of throwing.
template <typename T> using HeapBuffer = std::unique_ptr<T, FreeDeleter>;
