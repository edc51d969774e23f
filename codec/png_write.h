// PNG writer: 8-bit RGBA pixels, rows top to bottom, as a non-interlaced colour type 6
// PNG that any conforming decoder reads back to exactly the same pixels.
#pragma once

#include <cstdint>

// Creates or replaces `path`. Returns 0 when every byte was written and the file closed,
// -1 otherwise (bad size, no memory, the file could not be opened, a write or the close
// failed). Prints nothing.
int png_write_file(const char* path, const uint8_t* rgba, int width, int height);
