#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes `size` bytes as the whole content of the file at `path`, creating or replacing
// it. The bytes go to a temporary file in the same folder that is flushed to the disk and
// then renamed over `path`, so the file holds either its old content or all of the new
// bytes, never a part. True only when every step succeeded; on failure the temporary file
// is removed and an existing file at `path` is left as it was.
bool file_write_all(const std::string& path, const void* data, size_t size);

// Reads the whole file at `path` into `out`. True only when the file opened and every
// byte was read; an empty file gives true and an empty vector.
bool file_read_all(const std::string& path, std::vector<uint8_t>& out);

// The path with every link resolved, or empty when it names nothing.
std::string file_real_path(const std::string& path);
