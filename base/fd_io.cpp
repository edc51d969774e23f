#include "base/fd_io.h"

#include "base/wait.h"


#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ssize_t read_full(int fd, uint8_t* buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

bool write_full(int fd, const void* data, size_t size)
{
    const uint8_t* buf = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The folder part of a path, "." when it has none; "/" stays the root.
std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int fsync_retried(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

int open_temp_beside(const std::string& target, std::string* temp)
{
    static std::atomic<unsigned> counter {0};
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = folder + ".vorl-write-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool sync_parent_folder(const std::string& path)
{
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    // A file system that can't sync folders (EINVAL) keeps its entries by other means.
    const bool ok = fsync_retried(dir) == 0 || errno == EINVAL;
    ::close(dir);
    return ok;
}

namespace {

// A quit waits for the replacement under way: the save the player just made lands whole.
struct QuitHeld {
    QuitHeld() { wait_quit_hold(); }
    ~QuitHeld() { wait_quit_release(); }
    QuitHeld(const QuitHeld&) = delete;
    QuitHeld& operator=(const QuitHeld&) = delete;
};

} // namespace

bool rename_durably(const std::string& temp, const std::string& target)
{
    const QuitHeld held;
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        return false;
    return sync_parent_folder(target);
}

bool replace_durably(int fd, const std::string& temp, const std::string& target)
{
    const QuitHeld held;
    // Without the sync a power loss right after the rename can leave an empty target: the
    // new entry may reach the disk before the data it names.
    bool ok = fsync_retried(fd) == 0;
    // A delayed write error can show up only at close.
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
        return sync_parent_folder(target);
    ::unlink(temp.c_str());
    return false;
}

bool write_file_durably(const std::string& path, const void* data, size_t size)
{
    if (path.empty() || (size > 0 && !data))
        return false;
    const QuitHeld held;
    std::string temp;
    const int fd = open_temp_beside(path, &temp);
    if (fd < 0)
        return false;
    if (!write_full(fd, data, size)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return replace_durably(fd, temp, path);
}

std::string resolve_file_links(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), link, sizeof link);
        if (n <= 0 || size_t(n) >= sizeof link)
            return {};
        const std::string target(link, size_t(n));
        if (target[0] == '/' || at.find('/') == std::string::npos)
            at = target;
        else
            at = at.substr(0, at.find_last_of('/') + 1) + target;
    }
    errno = ELOOP;
    return {};
}

bool write_file_in_place_durably(const std::string& path, const void* data, size_t size)
{
    if (path.empty() || (size > 0 && !data))
        return false;
    const std::string target = resolve_file_links(path);
    if (target.empty())
        return false;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // The rename needs only the folder's permission, so the file's own is checked here;
    // the bits are looked at too because a process run as root passes access().
    if (exists && ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
        errno = EACCES;
        return false;
    }
    std::string temp;
    const int fd = open_temp_beside(target, &temp);
    if (fd < 0)
        return false;
    if ((exists && ::fchmod(fd, st.st_mode & 07777) != 0) || !write_full(fd, data, size)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return replace_durably(fd, temp, target);
}
