// Building and comparing geometry records in tests.
#pragma once

#include "console/geom/geom.h"

#include <gtest/gtest.h>

#include <initializer_list>

// Elements fill the rows in turn: k / 3 is the row and k % 3 the column, so the fourth value lands
// in m[1][0]. Values left out stay zero, and an empty list gives a zero matrix. More than nine
// would write past the array.
inline MATRIX geom_matrix(std::initializer_list<int> elements, int tx = 0, int ty = 0, int tz = 0)
{
    MATRIX m {};
    int k = 0;
    for (int e : elements) {
        m.m[k / 3][k % 3] = static_cast<int16_t>(e);
        ++k;
    }
    m.t[0] = tx;
    m.t[1] = ty;
    m.t[2] = tz;
    return m;
}

// Compares as many elements as the list holds, so a shorter list leaves the rest unchecked; k in
// the message is the row-major position.
inline void expect_matrix(const MATRIX& m, std::initializer_list<int> elements, const char* what)
{
    int k = 0;
    for (int e : elements) {
        EXPECT_EQ(m.m[k / 3][k % 3], e) << what << " element " << k;
        ++k;
    }
}

inline void expect_translation(const MATRIX& m, int tx, int ty, int tz, const char* what)
{
    EXPECT_EQ(m.t[0], tx) << what;
    EXPECT_EQ(m.t[1], ty) << what;
    EXPECT_EQ(m.t[2], tz) << what;
}

inline void expect_vector(const VECTOR& v, int x, int y, int z, const char* what)
{
    EXPECT_EQ(v.vx, x) << what;
    EXPECT_EQ(v.vy, y) << what;
    EXPECT_EQ(v.vz, z) << what;
}

// 90 degrees about z and about x, and the identity.
inline const MATRIX kRotZ90 = geom_matrix({0, -4096, 0, 4096, 0, 0, 0, 0, 4096});
inline const MATRIX kRotX90 = geom_matrix({4096, 0, 0, 0, 0, -4096, 0, 4096, 0});
inline const MATRIX kIdentity = geom_matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
