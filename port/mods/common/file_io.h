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

// Reads the whole regular file at `path` into `out` when it holds at most `cap` bytes. On
// failure `out` is empty and `message` tells the mod author what is wrong with the file
// ("can't read the file", "not a regular file", "larger than N bytes"); a FIFO, a device
// or a huge sparse file is refused without blocking or allocating.
bool file_read_all(const std::string& path, size_t cap, std::vector<uint8_t>& out, std::string& message);

// Caps on the files a mod supplies, each the most its kind can sensibly hold.
inline constexpr size_t kModDataFileMaxSize = size_t(16) << 20; // data/*.json
inline constexpr size_t kModEntryFileMaxSize = size_t(64) << 20; // an archive entry (napk's own bound)
inline constexpr size_t kModProgramFileMaxSize = size_t(4) << 20; // all of console memory
// A movie or XA recording no longer than a whole 74-minute CD of raw sectors.
inline constexpr size_t kModMediaFileMaxSize = size_t(74) * 60 * 75 * 2352;

// The path with every link resolved, or empty when it names nothing.
std::string file_real_path(const std::string& path);
