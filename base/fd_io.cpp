/*
 * Moves whole buffers through descriptors and replaces files so that a reader finds the old
 * content or the new, not a mixture. The bytes go to a temporary file in the target's own folder,
 * which vorl_publish_at syncs, closes and renames over the target before it syncs the folder.
 * Until vorl_publish_at is called, the writer that made the temporary file must close and remove
 * it on failure; from then on that function does. Temporary names carry the writer's process id,
 * so a later run can tell leftovers from files still being written.
 */
#include "base/fd_io.h"

#include "base/beneath.h"
#include "base/wait.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Returns fewer than size bytes only at end of file. An error gives -1 even when earlier reads had
// already put bytes in buf.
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
        // A write of 0 counts as a failure; retrying it could loop forever without progress.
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

namespace {

// A quit waits for the replacement under way: the save the player just made lands whole.
struct QuitHeld {
    // vorl_write_at holds one of these while vorl_publish_at takes another, so holds overlap and
    // each needs its own release. Copying is deleted because a copy would release twice.
    QuitHeld() { wait_quit_hold(); }
    ~QuitHeld() { wait_quit_release(); }
    QuitHeld(const QuitHeld&) = delete;
    QuitHeld& operator=(const QuitHeld&) = delete;
};

// The folder holding `path`, open for syncing and for the names in it; -1 when it can't be.
int open_folder_of(const std::string& path)
{
    return ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Without a slash, npos + 1 wraps to 0 and the whole path is the name.
std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// vorl_temp_open_at builds names as this prefix, the process id, "-" and a counter; temp_writer
// parses the same form, so the two must change together.
constexpr char kTempPrefix[] = ".vorl-write-";

// The process id in a temporary file's name of ours, or 0 for any other name.
pid_t temp_writer(const char* name)
{
    const size_t prefix = sizeof kTempPrefix - 1;
    if (std::strncmp(name, kTempPrefix, prefix) != 0)
        return 0;
    const char* p = name + prefix;
    long long pid = 0;
    int digits = 0;
    // Ten digits are enough for INT_MAX and can't overflow the long long; an eleventh digit then
    // fails the test for "-". So ".vorl-write-123-7" gives 123, and ".vorl-write-123-" gives 0 for
    // want of a counter.
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || pid <= 0 || pid > INT_MAX)
        return 0;
    int counter = 0;
    for (++p; *p >= '0' && *p <= '9' && counter < 10; ++p)
        ++counter;
    return counter > 0 && *p == '\0' ? pid_t(pid) : 0;
}

// Whether a process of that id is running (another user's included).
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

} // namespace

int vorl_temp_open_at(int dir, std::string* temp)
{
    // Shared by all threads of the process, so no two calls get the same number until it wraps.
    // Relaxed order is enough, as nothing but the number itself is passed between threads.
    static std::atomic<unsigned> counter {0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = kTempPrefix + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        // O_EXCL makes the name ours alone. A file left by an earlier process with the same id
        // gives EEXIST, and the next number is tried; other errors end the search at once.
        const int fd = vorl_open_beneath(dir, *temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Takes over fd and temp: the descriptor is closed on every path, and the temporary file is either
// renamed or removed. dir stays the caller's.
bool vorl_publish_at(int dir, const std::string& temp, const std::string& name, int fd)
{
    const QuitHeld held;
    // Without the sync a power loss right after the rename can leave an empty target: the
    // new entry may reach the disk before the data it names.
    bool ok = fsync_retried(fd) == 0;
    int error = errno;
    // A delayed write error can show up only at close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Both names are in one folder, so the rename stays on one file system and swaps the target in
    // a single step. If only the folder sync after it fails, the result is false although name
    // already holds the new content.
    if (ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0) {
        // A file system that can't sync folders (EINVAL) keeps its entries by other means.
        return fsync_retried(dir) == 0 || errno == EINVAL;
    }
    // ok is still true here only when the rename failed; otherwise error already holds the sync's
    // or the close's errno.
    if (ok)
        error = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    errno = error;
    return false;
}

bool vorl_write_at(int dir, const std::string& name, const void* data, size_t size)
{
    return vorl_write_at(dir, name, data, size, [](int) { return true; });
}

// made gets the descriptor while the file is still empty, for instance to set its mode. If it
// returns false the write is dropped, and the errno it left reaches the caller. It must leave the
// descriptor open.
bool vorl_write_at(int dir, const std::string& name, const void* data, size_t size,
                   const std::function<bool(int fd)>& made)
{
    if (name.empty() || (size > 0 && !data)) {
        errno = EINVAL;
        return false;
    }
    const QuitHeld held;
    std::string temp;
    const int fd = vorl_temp_open_at(dir, &temp);
    if (fd < 0)
        return false;
    if (!made(fd) || !write_full(fd, data, size)) {
        // Saved because close and unlinkat may overwrite it.
        const int error = errno;
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        errno = error;
        return false;
    }
    return vorl_publish_at(dir, temp, name, fd);
}

// The name becomes a path again: for target "saves/a.dat", temp ends up like
// "saves/.vorl-write-123-0". It names a file only when the returned descriptor is not negative.
int open_temp_beside(const std::string& target, std::string* temp)
{
    const VorlFd dir(open_folder_of(target));
    if (dir.get() < 0)
        return -1;
    const int fd = vorl_temp_open_at(dir.get(), temp);
    const size_t slash = target.find_last_of('/');
    *temp = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + *temp;
    return fd;
}

// Takes over fd and temp even when the folder can't be opened. Only the last name of temp is used,
// looked up in target's folder, so temp must lie there, as open_temp_beside makes it.
bool replace_durably(int fd, const std::string& temp, const std::string& target)
{
    const VorlFd dir(open_folder_of(target));
    if (dir.get() < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return vorl_publish_at(dir.get(), name_of(temp), name_of(target), fd);
}

// If path is a link, the rename replaces the link itself and what it pointed to stays as it was;
// write_file_in_place_durably follows it instead. The new file has a fresh file's mode, not that
// of the one it replaces.
bool write_file_durably(const std::string& path, const void* data, size_t size)
{
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    const VorlFd dir(open_folder_of(path));
    return dir.get() >= 0 && vorl_write_at(dir.get(), name_of(path), data, size);
}

// Follows links in the last name only, leaving those among the folders to the kernel. If "cfg/a"
// links to "../b", the next round looks at "cfg/../b". A path that doesn't exist is returned as it
// is, so a link to a file not yet made resolves to the place to make it.
std::string resolve_file_links(const std::string& path)
{
    std::string at = path;
    // A chain of 40 links still resolves: rounds 0 to 39 follow them and round 40 finds the file.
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
    // The old mode is set before any byte goes in, so the content isn't written under wider
    // permissions than the file had. The descriptor is already open, so the new mode can't stop
    // the writes.
    if ((exists && ::fchmod(fd, st.st_mode & 07777) != 0) || !write_full(fd, data, size)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    return replace_durably(fd, temp, target);
}

std::string vorl_own_work_name(const std::string& stem) { return stem + "-" + std::to_string(::getpid()); }

bool vorl_work_name_abandoned(const std::string& name, const std::string& stem)
{
    // With stem "kit", "kit-4321" goes on with "4321"; "kit-" is too short, and "kitten-5" has no
    // "-" after the stem.
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        return false;
    const std::string digits = name.substr(stem.size() + 1);
    // At most ten digits, and nothing else, means stoll can't throw.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long pid = std::stoll(digits);
    return pid > 0 && pid <= INT_MAX && pid_t(pid) != ::getpid() && !process_running(pid_t(pid));
}

int vorl_remove_stale_temps_beside(const std::string& path)
{
    const std::string target = resolve_file_links(path);
    const VorlFd dir(target.empty() ? -1 : open_folder_of(target));
    // closedir closes the descriptor it was given, so the listing gets a duplicate and dir stays
    // usable for fstatat and unlinkat.
    DIR* listing = dir.get() < 0 ? nullptr : ::fdopendir(::dup(dir.get()));
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t writer = temp_writer(entry->d_name);
        // Our own id is passed over because another thread may be writing that file now. An id
        // since reused by another process only makes the leftover stay longer.
        if (writer == 0 || writer == ::getpid() || process_running(writer))
            continue;
        struct stat st {};
        if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && ::unlinkat(dir.get(), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

// The lock lives as long as the returned descriptor, which the caller must close to let go. It is
// on the folder, since a replacement puts a new file under the name and a lock on the old file
// would no longer cover it.
int vorl_hold_folder_of(const std::string& path, int tries)
{
    const std::string target = resolve_file_links(path);
    if (target.empty())
        return -1;
    VorlFd dir(open_folder_of(target));
    if (dir.get() < 0)
        return -1;
    for (int tried = 1;; ++tried) {
        if (::flock(dir.get(), LOCK_EX | LOCK_NB) == 0)
            return dir.release();
        // continue still runs ++tried, so an interrupted try counts too and the count may pass
        // tries; hence the >= below.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || tried >= tries)
            return -1;
        // Ten milliseconds between tries: with tries at 3, a folder held throughout is given up
        // after two pauses, about 20 ms.
        const timespec pause {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}
