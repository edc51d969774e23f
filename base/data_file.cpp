#include "base/data_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without waiting for a FIFO's writer or a device, and keeps only regular files.
int open_regular(const char* path, struct stat* st)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        const int error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Regular files never block; clearing the flag keeps later reads plain.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

VorlDataFileStatus status_of_errno(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return kDataFileMissing;
    if (error == EXDEV)
        return kDataFileOutside;
    if (error == EISDIR || error == EINVAL || error == ENXIO)
        return kDataFileNotRegular;
    return kDataFileUnreadable;
}

} // namespace

int vorl_open_data_file(const char* path)
{
    struct stat st {};
    return open_regular(path, &st);
}

std::string vorl_fd_real_path(int fd)
{
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
}

std::string vorl_real_path(const char* path)
{
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string real = vorl_fd_real_path(fd);
    ::close(fd);
    return real;
}

bool vorl_path_lies_in(const std::string& real, const std::string& folder)
{
    if (folder.empty() || real.compare(0, folder.size(), folder) != 0)
        return false;
    // The root folder "/" already ends in the separator.
    return real.size() == folder.size() || folder.back() == '/' || real[folder.size()] == '/';
}

namespace {

// Opened first, judged after: the file's real place as the kernel resolved it.
int open_regular_in(const char* folder, const char* path, struct stat* st)
{
    const std::string folder_real = vorl_real_path(folder);
    const int fd = open_regular(path, st);
    if (fd < 0)
        return -1;
    if (!vorl_path_lies_in(vorl_fd_real_path(fd), folder_real)) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

} // namespace

int vorl_open_data_file_in(const char* folder, const char* path)
{
    struct stat st {};
    return open_regular_in(folder, path, &st);
}

std::FILE* vorl_fopen_data_file(const char* path)
{
    const int fd = vorl_open_data_file(path);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr)
        ::close(fd);
    return f;
}

namespace {

// Text and byte buffers both read the same way.
template <typename Buffer>
VorlDataFileStatus read_capped(const char* folder, const char* path, size_t cap, Buffer* out)
{
    out->clear();
    struct stat st {};
    const int fd = folder ? open_regular_in(folder, path, &st) : open_regular(path, &st);
    if (fd < 0)
        return status_of_errno(errno);
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap) {
        ::close(fd);
        return kDataFileTooLarge;
    }
    VorlDataFileStatus status = kDataFileRead;
    try {
        // One byte beyond the cap shows a file that grew after the size was taken.
        out->resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == out->size()) {
                if (out->size() > cap) {
                    status = kDataFileTooLarge;
                    break;
                }
                out->resize(std::min(cap + 1, out->size() * 2));
            }
            const ssize_t n = ::read(fd, &(*out)[got], out->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = kDataFileUnreadable;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        out->resize(status == kDataFileRead ? got : 0);
    } catch (const std::bad_alloc&) {
        status = kDataFileUnreadable;
    }
    ::close(fd);
    if (status != kDataFileRead)
        out->clear();
    return status;
}

} // namespace

VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::string* out)
{
    return read_capped(nullptr, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::vector<uint8_t>* out)
{
    return read_capped(nullptr, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap, std::string* out)
{
    return read_capped(folder, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap,
                                          std::vector<uint8_t>* out)
{
    return read_capped(folder, path, cap, out);
}

std::string vorl_data_file_problem(VorlDataFileStatus status, size_t cap)
{
    switch (status) {
    case kDataFileRead: return "read";
    case kDataFileMissing: return "not found";
    case kDataFileUnreadable: return "unreadable";
    case kDataFileNotRegular: return "not a regular file";
    case kDataFileTooLarge: return "larger than " + std::to_string(cap) + " bytes";
    case kDataFileOutside: return "a link leading outside its folder";
    }
    return "unreadable";
}
