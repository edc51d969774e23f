#include "base/beneath.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <atomic>

namespace {

// Set once the kernel has refused openat2, or by a test.
std::atomic<bool> walk_always {false};

// Linux's own bound on the links one lookup may follow.
constexpr int kLinksMax = 40;

int fail(int error)
{
    errno = error;
    return -1;
}

// The folders walked into so far, each opened from the one before it; the bottom is the
// caller's folder, which is not ours to close.
class FolderStack {
public:
    explicit FolderStack(int base) : base_(base) {}
    ~FolderStack()
    {
        for (int fd : owned_)
            ::close(fd);
    }
    int top() const { return owned_.empty() ? base_ : owned_.back(); }
    void push(int fd) { owned_.push_back(fd); }
    // False at the bottom: ".." there would leave the folder.
    bool pop()
    {
        if (owned_.empty())
            return false;
        ::close(owned_.back());
        owned_.pop_back();
        return true;
    }

private:
    int base_;
    std::vector<int> owned_;
};

// A path that ends on a folder (after "..", or a link to "."): that folder itself, which
// exists, so nothing is created.
int open_reached(int folder, int flags)
{
    return ::openat(folder, ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

// The walk for kernels without openat2: each name is opened O_PATH | O_NOFOLLOW from the
// folder before it, so what is opened is what was looked at. A link is read and its names
// take its place, resolved from the folder that holds it; an absolute one, or ".." at the
// bottom, would leave the folder.
int walk_open(int dir, const std::string& relative, int flags, mode_t mode)
{
    if (!relative.empty() && relative[0] == '/')
        return fail(EXDEV);
    std::deque<std::string> todo = vorl_path_names(relative);
    if (todo.empty())
        return fail(relative.empty() ? ENOENT : EISDIR);
    if (relative.back() == '/')
        flags |= O_DIRECTORY;
    FolderStack folders(dir);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == "..") {
            if (!folders.pop())
                return fail(EXDEV);
            if (todo.empty())
                return open_reached(folders.top(), flags);
            continue;
        }
        const bool last = todo.empty();
        VorlFd probe(::openat(folders.top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (probe.get() < 0) {
            if (last && errno == ENOENT && (flags & O_CREAT))
                return ::openat(folders.top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            return -1;
        }
        struct stat st {};
        if (::fstat(probe.get(), &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            if (last && (flags & O_NOFOLLOW))
                return fail(ELOOP);
            if (++links > kLinksMax)
                return fail(ELOOP);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(probe.get(), "", target, sizeof target);
            if (n <= 0 || size_t(n) >= sizeof target)
                return fail(n < 0 ? errno : ENAMETOOLONG);
            if (target[0] == '/')
                return fail(EXDEV);
            const std::deque<std::string> spliced = vorl_path_names(std::string(target, size_t(n)));
            todo.insert(todo.begin(), spliced.begin(), spliced.end());
            if (todo.empty())
                return open_reached(folders.top(), flags);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode))
                return fail(ENOTDIR);
            folders.push(probe.release());
            continue;
        }
        if ((flags & O_CREAT) && (flags & O_EXCL))
            return fail(EEXIST);
        // O_NOFOLLOW: a link put in its place since the look fails the open.
        return ::openat(folders.top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    return open_reached(folders.top(), flags);
}

int kernel_open(int dir, const std::string& relative, int flags, mode_t mode)
{
    struct open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // EAGAIN: a rename elsewhere raced a ".." of the lookup; trying again settles it.
    for (int attempt = 0; attempt < 16; attempt++) {
        fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    return int(fd);
}

} // namespace

void vorl_beneath_force_walk(bool walk) { walk_always = walk; }

int vorl_open_beneath(int dir, const std::string& relative, int flags, mode_t mode)
{
    if (relative.find('\0') != std::string::npos)
        return fail(EINVAL);
    if (!walk_always) {
        const int fd = kernel_open(dir, relative, flags, mode);
        // ENOSYS: a kernel before openat2; EPERM: a container's filter forbids it.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
        if (errno == ENOSYS)
            walk_always = true;
    }
    return walk_open(dir, relative, flags, mode);
}

int vorl_open_folder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int vorl_open_folder_beneath(int dir, const std::string& relative, bool make)
{
    const std::deque<std::string> names = vorl_path_names(relative);
    if (names.empty())
        return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int whole = vorl_open_beneath(dir, relative, O_RDONLY | O_DIRECTORY);
    if (whole >= 0 || errno != ENOENT || !make)
        return whole;
    // Each folder made inside the one just opened, and opened in its turn the same way.
    VorlFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& name : names) {
        if (folder.get() < 0)
            return -1;
        int next = vorl_open_beneath(folder.get(), name, O_RDONLY | O_DIRECTORY);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return -1;
            next = vorl_open_beneath(folder.get(), name, O_RDONLY | O_DIRECTORY);
        }
        folder.reset(next);
    }
    return folder.release();
}

namespace {

VorlBeneathEntry::Kind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return VorlBeneathEntry::kFile;
    return S_ISDIR(mode) ? VorlBeneathEntry::kFolder : VorlBeneathEntry::kOther;
}

// A link judged by where it leads, resolved beneath the walked folder.
VorlBeneathEntry::Kind kind_of_link(int root, const std::string& relative)
{
    VorlFd target(vorl_open_beneath(root, relative, O_PATH));
    if (target.get() < 0)
        return errno == EXDEV || errno == ELOOP ? VorlBeneathEntry::kLinkOut : VorlBeneathEntry::kBroken;
    struct stat st {};
    if (::fstat(target.get(), &st) != 0)
        return VorlBeneathEntry::kBroken;
    const VorlBeneathEntry::Kind kind = kind_of_mode(st.st_mode);
    return kind == VorlBeneathEntry::kFolder ? VorlBeneathEntry::kLinkedFolder : kind;
}

void walk_folder(int root, int folder, const std::string& prefix, int depth,
                 const std::function<bool(const VorlBeneathEntry&)>& visit)
{
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (listing == nullptr) {
        if (own >= 0)
            ::close(own);
        return;
    }
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        VorlBeneathEntry entry;
        entry.path = prefix.empty() ? name : prefix + "/" + name;
        entry.link = S_ISLNK(st.st_mode);
        entry.kind = entry.link ? kind_of_link(root, entry.path) : kind_of_mode(st.st_mode);
        const bool enter = visit(entry);
        if (entry.kind != VorlBeneathEntry::kFolder || !enter || depth <= 1)
            continue;
        VorlFd below(vorl_open_beneath(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (below.get() >= 0)
            walk_folder(root, below.get(), entry.path, depth - 1, visit);
    }
    ::closedir(listing);
}

} // namespace

void vorl_walk_beneath(int dir, int depth, const std::function<bool(const VorlBeneathEntry&)>& visit)
{
    walk_folder(dir, dir, std::string(), depth, visit);
}

std::deque<std::string> vorl_path_names(const std::string& path)
{
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return names;
}
