/*
 * Opens and reads files through one gate: keep_regular takes each file descriptor opened here,
 * refuses anything but a regular file, and fills in the stat that gives the reader its size. The
 * readers pass both on to read_capped, which closes the descriptor whatever happens and turns a
 * failed open's errno into a status. That errno must therefore survive from the open to
 * read_capped. The calls that take a folder open the name through vorl_open_beneath; the others go
 * straight to open(2).
 */
#include "base/data_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "base/beneath.h"

namespace {

// Keeps the descriptor only when it names a regular file (closing it otherwise), and
// makes its reads plain again: it was opened without waiting for a FIFO's writer or a
// device.
int keep_regular(int fd, struct stat* st)
{
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        // The error is settled before close, which may overwrite errno. When fstat itself fails,
        // st is still the callers' zeroed struct, so the result is EINVAL.
        const int error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// O_NOCTTY keeps a path that names a terminal from giving the process a controlling terminal
// before keep_regular refuses it.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

int open_regular(const char* path, struct stat* st) { return keep_regular(::open(path, kReadFlags), st); }

int open_regular_at(int dir, const std::string& relative, struct stat* st)
{
    return keep_regular(vorl_open_beneath(dir, relative, kReadFlags), st);
}

int open_regular_in(const char* folder, const char* path, struct stat* st)
{
    // The folder's descriptor is needed only for the lookup and closes on return; the file's own
    // descriptor stays valid without it.
    VorlFd dir(vorl_open_folder(folder));
    if (dir.get() < 0)
        return -1;
    return open_regular_at(dir.get(), vorl_name_in_folder(folder, path), st);
}

} // namespace

// Any error not listed here, such as EACCES or EIO, comes out as unreadable. ENOTDIR counts as
// missing because a name on the way is no folder, so nothing can lie below it. ENXIO is what
// opening a socket gives.
VorlDataFileStatus vorl_data_file_status(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return kDataFileMissing;
    if (error == EXDEV)
        return kDataFileOutside;
    // ELOOP: a link where none is followed, or a /proc magic link.
    if (error == EISDIR || error == EINVAL || error == ENXIO || error == ELOOP)
        return kDataFileNotRegular;
    return kDataFileUnreadable;
}

namespace {

// Text and byte buffers both read the same way, from a regular file just opened.
template <typename Buffer>
VorlDataFileStatus read_capped(int fd, const struct stat& st, size_t cap, Buffer* out)
{
    // Emptied before the descriptor is looked at, so a failed open leaves no old content behind
    // either.
    out->clear();
    if (fd < 0)
        return vorl_data_file_status(errno);
    // The sign is tested first, since a negative size cast to unsigned would become a huge one. A
    // file of exactly cap bytes passes.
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
            // With a cap of 100 and a size of 10 the buffer starts at 11 bytes. If the file has
            // grown, it goes to 22, 44, 88 and then 101, never beyond cap + 1; filling all 101
            // proves the file too large. An unchanged file leaves the last byte unused and ends on
            // a read of 0.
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
    // Running out of memory can leave part of the file in out; only kDataFileRead may come with
    // bytes.
    if (status != kDataFileRead)
        out->clear();
    return status;
}

template <typename Buffer>
VorlDataFileStatus read_path(const char* folder, const char* path, size_t cap, Buffer* out)
{
    struct stat st {};
    // A null folder means the path is not confined. If the open fails st stays zeroed, which does
    // no harm because read_capped tests fd first.
    const int fd = folder ? open_regular_in(folder, path, &st) : open_regular(path, &st);
    return read_capped(fd, st, cap, out);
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
    // readlink doesn't report a cut-off text, so a result that fills the buffer is taken as
    // incomplete and gives an empty string.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string();
}

// Compares text only and touches no file. Folder "mod//" becomes base "mod" and prefix "mod/", so
// "mod/a/b" gives "a/b", while "models/x" comes back whole. An absolute path outside the folder
// also comes back whole, and vorl_open_beneath then refuses it.
std::string vorl_name_in_folder(const std::string& folder, const std::string& path)
{
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (path == base)
        return ".";
    const std::string prefix = base == "/" ? base : base + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

int vorl_open_data_file_in(const char* folder, const char* path)
{
    struct stat st {};
    return open_regular_in(folder, path, &st);
}

int vorl_open_data_file_at(int dir, const std::string& relative)
{
    struct stat st {};
    return open_regular_at(dir, relative, &st);
}

VorlDataFileStatus vorl_read_data_file_fd(int fd, size_t cap, std::string* out)
{
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        // With -1, read_capped reports errno and doesn't close the descriptor a second time.
        fd = -1;
    }
    return read_capped(fd, st, cap, out);
}

VorlDataFileStatus vorl_read_data_file_at(int dir, const std::string& relative, size_t cap, std::string* out)
{
    struct stat st {};
    const int fd = open_regular_at(dir, relative, &st);
    return read_capped(fd, st, cap, out);
}

// O_TRUNC touches a regular file only, the one kept.
constexpr int kRegularFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// O_NOFOLLOW covers the last name only; links among the folders before it are still followed.
int vorl_open_regular_nofollow(const char* path, int flags, mode_t mode)
{
    struct stat st {};
    return keep_regular(::open(path, flags | kRegularFlags, mode), &st);
}

int vorl_open_regular_beneath(int dir, const std::string& relative, int flags, mode_t mode)
{
    struct stat st {};
    return keep_regular(vorl_open_beneath(dir, relative, flags | kRegularFlags, mode), &st);
}

VorlDataFileStatus vorl_read_regular_nofollow(const char* path, size_t cap, std::vector<uint8_t>* out)
{
    struct stat st {};
    const int fd = keep_regular(::open(path, kReadFlags | O_NOFOLLOW), &st);
    return read_capped(fd, st, cap, out);
}

std::FILE* vorl_fopen_data_file(const char* path)
{
    const int fd = vorl_open_data_file(path);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr)
        ::close(fd);
    return f;
}

VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::string* out)
{
    return read_path(nullptr, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file(const char* path, size_t cap, std::vector<uint8_t>* out)
{
    return read_path(nullptr, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap, std::string* out)
{
    return read_path(folder, path, cap, out);
}

VorlDataFileStatus vorl_read_data_file_in(const char* folder, const char* path, size_t cap,
                                          std::vector<uint8_t>* out)
{
    return read_path(folder, path, cap, out);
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
    // Reached only by a value outside the enum.
    return "unreadable";
}
