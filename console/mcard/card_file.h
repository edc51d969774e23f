// Card image files: read whole, and written so that a crash or a full disk never leaves
// a card half-written.
#pragma once

#include <cstddef>

// Reads up to `size` bytes of the file into `data` (the rest is left as it is); false when
// the file can't be opened.
bool mc_file_read(const char* path, void* data, size_t size);
// Writes the bytes to a temporary file beside `path`, syncs it, renames it over `path` and
// syncs the folder. On failure the old file is untouched and the temporary file removed.
bool mc_file_write_durably(const char* path, const void* data, size_t size);
