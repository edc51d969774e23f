// The console's geometry records, in the console's field order and layout; the game keeps
// them in console memory, so their sizes and offsets are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

// Rotation (4096 = 1.0) row by row, and a translation.
struct MATRIX {
    int16_t m[3][3];
    int16_t pad;
    int32_t t[3];
};

struct SVECTOR {
    int16_t vx, vy, vz, pad;
};

struct VECTOR {
    int32_t vx, vy, vz, pad;
};

struct CVECTOR {
    uint8_t r, g, b, cd;
};

static_assert(sizeof(MATRIX) == 32 && offsetof(MATRIX, t) == 20);
static_assert(sizeof(SVECTOR) == 8 && offsetof(SVECTOR, vz) == 4);
static_assert(sizeof(VECTOR) == 16 && offsetof(VECTOR, vz) == 8);
static_assert(sizeof(CVECTOR) == 4 && offsetof(CVECTOR, cd) == 3);
