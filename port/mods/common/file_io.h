#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/data_file.h"

// Writes `size` bytes as the whole content of the file at `path`, creating or replacing
// it. The bytes go to a temporary file in the same folder that is flushed to the disk and
// then renamed over `path`, so the file holds either its old content or all of the new
// bytes, never a part. True only when every step succeeded; on failure the temporary file
// is removed and an existing file at `path` is left as it was.
bool file_write_all(const std::string& path, const void* data, size_t size);

// A file a mod hands vorl: the mod's folder and the file's path inside it. Mods are
// downloaded, so every such file is read only when what was opened really lies inside the
// mod's folder: a link inside the mod is fine, one that leads out is refused.
struct ModFilePath {
    std::string folder; // the mod's folder
    std::string relative; // inside it, '/' between names
    std::string full() const { return folder + "/" + relative; }
};

// What the user is told of a file of a mod that leads outside its folder.
inline constexpr const char* kModFileOutsideMessage = "a link leading outside the mod's folder";

// Reads the whole regular file of the mod into `out` when it holds at most `cap` bytes. On
// failure `out` is empty and `why` tells the mod author what is wrong with the file
// ("can't read the file", "not a regular file", "larger than N bytes", or that it leads
// outside the mod's folder); a FIFO, a device or a huge sparse file is refused without
// blocking or allocating.
bool file_read_all(const ModFilePath& file, size_t cap, std::vector<uint8_t>& out, std::string& why);
// The same problems of a mod's file as one phrase; empty for a file that was read.
std::string mod_file_problem(VorlDataFileStatus status, size_t cap);

// Caps on the files a mod supplies, each the most its kind can sensibly hold.
inline constexpr size_t kModDataFileMaxSize = size_t(16) << 20; // data/*.json
inline constexpr size_t kModEntryFileMaxSize = size_t(64) << 20; // an archive entry (napk's own bound)
inline constexpr size_t kModProgramFileMaxSize = size_t(4) << 20; // all of console memory
// A movie or XA recording no longer than a whole 74-minute CD of raw sectors.
inline constexpr size_t kModMediaFileMaxSize = size_t(74) * 60 * 75 * 2352;
