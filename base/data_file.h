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

// The same for a file that must stay inside `folder` (a mod's files): whatever links the
// path goes through, the file opened must really lie below the folder's real place, or
// it is refused as outside. The check is made on the opened file itself, so a link swapped
// in after any earlier look changes nothing.
VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap, std::string* out);
VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap,
                                          std::vector<uint8_t>* out);
// The descriptor of such a file, or -1 with errno set (EXDEV for a file outside the folder).
int vorl_open_data_file_in(const char* folder, const char* path);

// Where an open descriptor really lies, every link resolved when it was opened; empty when
// that can't be told.
std::string vorl_fd_real_path(int fd);
// The real place of a folder or file, links resolved; empty when it can't be opened.
std::string vorl_real_path(const char* path);
// True when the real path `real` is `folder` itself or lies below it (both real paths).
bool vorl_path_lies_in(const std::string& real, const std::string& folder);

// The reason as a short phrase that reads after "is": "unreadable", "not a regular file",
// "larger than N bytes".
std::string vorl_data_file_problem(VorlDataFileStatus status, size_t cap);
