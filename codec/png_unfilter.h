// Undoing the PNG row filters (None, Sub, Up, Average, Paeth) in place.
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes filter `type` (0..4) on `row` of `length` bytes, `distance` bytes a pixel (at
// least 1). `prior` is the unfiltered row above, or null for the first row of a picture or
// of an interlace pass, which counts as a row of zeros. False for a type above 4.
bool png_unfilter_row(int type, uint8_t* row, const uint8_t* prior, size_t length, size_t distance);
