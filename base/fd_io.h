#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Whole-buffer reads and writes on file descriptors, retried across short transfers and
// interrupted calls, and the durable replacement of a file through a temporary one.

// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t read_full(int fd, uint8_t* buf, size_t size);

// Writes every byte; false on any error (a full disk included).
bool write_full(int fd, const void* data, size_t size);

// Creates a new, empty temporary file in the folder of `target`, open for writing, and
// stores its path in `temp`; -1 when none can be made. Names carry the process id and a
// counter, so several writers in one folder never share one, and O_EXCL keeps the call
// from taking over a file that is already there.
int open_temp_beside(const std::string& target, std::string* temp);

// Syncs the folder holding `path`, so that a rename or a new entry in it reaches the disk.
bool sync_parent_folder(const std::string& path);

// Renames the finished temporary file `temp`, whose data were already synced, over
// `target` and syncs the folder so the new entry survives a power loss.
bool rename_durably(const std::string& temp, const std::string& target);

// Puts the finished temporary file `temp`, open as `fd`, in the place of `target`. Its
// data reach the disk before the rename and the folder's entry after it, so after a power
// loss `target` holds either its old content or all of the new, never an empty or partial
// file. `fd` is closed in every case; on failure `temp` is removed.
bool replace_durably(int fd, const std::string& temp, const std::string& target);

// Writes `size` bytes as the whole new content of `path` through a temporary file beside
// it and replace_durably. On failure an existing file at `path` is left as it was.
bool write_file_durably(const std::string& path, const void* data, size_t size);

// The file `path` really names: symbolic links followed, a relative link read from the
// folder that holds it, up to 40 of them. The last link may lead to a file that isn't
// there yet; that file's path is the answer. Empty for a loop or a link that can't be read.
std::string resolve_file_links(const std::string& path);

// Writes `size` bytes as the new content of the file `path` names, in one step as
// write_file_durably does, but to the file at the end of any symbolic links, which stay
// links; the new file keeps the old one's permission bits. A file that exists and may not
// be written (no write bit set, or none for this process) is left as it was: false with
// errno EACCES.
bool write_file_in_place_durably(const std::string& path, const void* data, size_t size);
