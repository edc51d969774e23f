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
VorlDataFileStatus read_capped(const char* path, size_t cap, Buffer* out)
{
    out->clear();
    struct stat st {};
    const int fd = open_regular(path, &st);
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
    return read_capped(path, cap, out);
}

VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::vector<uint8_t>* out)
{
    return read_capped(path, cap, out);
}

std::string vorl_data_file_problem(VorlDataFileStatus status, size_t cap)
{
    switch (status) {
    case kDataFileRead: return "read";
    case kDataFileMissing: return "not found";
    case kDataFileUnreadable: return "unreadable";
    case kDataFileNotRegular: return "not a regular file";
    case kDataFileTooLarge: return "larger than " + std::to_string(cap) + " bytes";
    }
    return "unreadable";
}
