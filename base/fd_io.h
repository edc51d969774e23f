#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

// Whole-buffer reads and writes on file descriptors, retried across short transfers and
// interrupted calls, and the durable replacement of a file through a temporary one.

// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t read_full(int fd, uint8_t* buf, size_t size);

// Writes every byte; false on any error (a full disk included).
bool write_full(int fd, const void* data, size_t size);

// The names of the temporary files below are ".vorl-write-<process id>-<counter>".
// Creates a new, empty temporary file in the folder open as `dir`, open for writing, and
// stores its name in `temp`; -1 when none can be made. Names carry the process id and a
// counter, so several writers in one folder never share one, and the exclusive creation
// beneath the folder neither takes over a file already there nor follows a link planted
// at the name.
int vorl_temp_open_at(int dir, std::string* temp);

// Puts the finished temporary file `temp`, open as `fd`, in the place of `name`, both in
// the folder open as `dir`. Its data reach the disk before the rename and the folder's
// entry after it, so after a power loss `name` holds either its old content or all of the
// new, never an empty or partial file; a link at `name` is replaced, never written
// through. A quit waits for the replacement under way. `fd` is closed in every case; on
// failure `temp` is removed and errno says why.
bool vorl_publish_at(int dir, const std::string& temp, const std::string& name, int fd);

// Writes `size` bytes as the whole new content of `name` in the folder open as `dir`,
// through a temporary file from vorl_temp_open_at and vorl_publish_at. On failure an
// existing file at `name` is left as it was and errno says why.
bool vorl_write_at(int dir, const std::string& name, const void* data, size_t size);
// The same, with `made` told of the temporary file (open as its argument) before a byte
// is written to it: false from it ends the write, the temporary file removed.
bool vorl_write_at(int dir, const std::string& name, const void* data, size_t size,
                   const std::function<bool(int fd)>& made);

// Creates a new, empty temporary file in the folder of `target` as vorl_temp_open_at does
// and stores its path in `temp`.
int open_temp_beside(const std::string& target, std::string* temp);

// vorl_publish_at for a temporary file from open_temp_beside and the path it stands beside.
bool replace_durably(int fd, const std::string& temp, const std::string& target);

// vorl_write_at for the file `path` names, in the folder that holds it.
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

// Removes the temporary files that writers of this user killed before their rename left in
// the folder holding the file `path` names (links followed): only names of the form above,
// only regular files of this user, and only when the process that made the file is gone.
// The number removed.
int vorl_remove_stale_temps_beside(const std::string& path);

// The name of a working folder of this process's own: the stem, a dash and the process's
// id, so that two programs working side by side (two launchers) never share one.
std::string vorl_own_work_name(const std::string& stem);

// Whether `name` is a working folder's name made from `stem` by a process that has ended:
// what it left is no one's any more. False for this process's own and any other name.
bool vorl_work_name_abandoned(const std::string& name, const std::string& stem);

// Holds the folder holding the file `path` names (links followed) against the same hold by
// other processes, for a read of the file and the write that follows it; trying up to
// `tries` times, 10 ms apart, while another process holds it. The descriptor to close to
// let go, or -1 with errno set (EWOULDBLOCK when the tries ran out).
int vorl_hold_folder_of(const std::string& path, int tries);
