// Opening and reading files that hold data (settings, mod files, cue sheets, pictures,
// scripts, disc images). A path may name anything: a folder, a FIFO that would block the
// open, a device that never ends. These open without blocking, take regular files only,
// and read no more than a cap that suits the file, so an odd file is refused like a
// missing one instead of hanging the program or filling its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

enum VorlDataFileStatus {
    kDataFileRead = 0,
    kDataFileMissing, // no such file
    kDataFileUnreadable, // no permission, an I/O error, no memory
    kDataFileNotRegular, // a folder, FIFO, device or socket
    kDataFileTooLarge, // larger than the cap
    kDataFileOutside, // lies outside the folder it must stay in (a link leads out)
};

// Reads the whole regular file into out (emptied first) when it holds at most cap bytes.
// Never throws.
VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::string* out);
VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::vector<uint8_t>* out);

// A descriptor of the regular file opened for reading (blocking from here on), or -1
// with errno set; a file of another kind gives EINVAL (EISDIR for a folder).
int vorl_open_data_file(const char* path);
// The same as a stdio stream opened "rb"; null on failure.
std::FILE* vorl_fopen_data_file(const char* path);

// The same for a file that must stay inside `folder` (a mod's files, a pack's): `path` is
// the folder joined with the file's name inside it, or that name alone. The folder itself
// may be a link; the name is opened beneath it by the kernel (base/beneath.h), so a link
// or ".." that leads out is refused as outside (EXDEV), whenever it was put there.
VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap, std::string* out);
VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap,
                                          std::vector<uint8_t>* out);
// The descriptor of such a file, or -1 with errno set (EXDEV for a file outside the folder).
int vorl_open_data_file_in(const char* folder, const char* path);
// The same beneath a folder already open as `dir`, `relative` the name inside it.
VorlDataFileStatus vorl_read_data_file_at(int dir, const std::string& relative, size_t cap, std::string* out);
int vorl_open_data_file_at(int dir, const std::string& relative);
// The whole of a regular file opened by vorl_open_data_file_at (or _in), within `cap`;
// the descriptor is closed. For a caller that looks at the open file (which file it is)
// before it reads.
VorlDataFileStatus vorl_read_data_file_fd(int fd, size_t cap, std::string* out);
// What a failed open of a data file (its errno) means.
VorlDataFileStatus vorl_data_file_status(int error);
// The name inside `folder` of `path`, which may begin with the folder ("mod/a/b" in "mod"
// is "a/b") or be that name already.
std::string vorl_name_in_folder(const std::string& folder, const std::string& path);

// Where an open descriptor lies, for messages: every link resolved when it was opened;
// empty when that can't be told.
std::string vorl_fd_real_path(int fd);

// A single file the program reads or writes by name in a folder it doesn't own (the log,
// a temporary file): opened without following a link in its place and without blocking,
// and kept only when it is a regular file (O_CREAT makes one). -1 with errno set (ELOOP
// for a link, EINVAL for a FIFO or device, EISDIR for a folder).
int vorl_open_regular_nofollow(const char* path, int flags, mode_t mode = 0666);
// The same for a file the program writes beneath a folder it opened (a list, a temporary
// file): `relative` resolved as vorl_open_beneath does.
int vorl_open_regular_beneath(int dir, const std::string& relative, int flags, mode_t mode = 0666);
// The whole of such a file read for reading by name, within `cap`.
VorlDataFileStatus vorl_read_regular_nofollow(const char* path, size_t cap, std::vector<uint8_t>* out);

// The reason as a short phrase that reads after "is": "unreadable", "not a regular file",
// "larger than N bytes".
std::string vorl_data_file_problem(VorlDataFileStatus status, size_t cap);
