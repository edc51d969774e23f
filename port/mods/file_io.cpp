#include "port/mods/file_io.h"

#include "port/host/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Several workers (export, New mod) may write into one folder at once; pid and counter
// keep their temporary names apart, O_EXCL keeps them from taking over any other file.
int open_temp_beside(const fs::path& target, fs::path* temp)
{
    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".vorl-write-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        *temp = folder.empty() ? fs::path(name) : folder / name;
        const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool file_write_all(const std::string& path, const void* data, size_t size)
{
    if (path.empty() || (size > 0 && !data))
        return false;
    fs::path temp;
    const int fd = open_temp_beside(fs::path(path), &temp);
    if (fd < 0)
        return false;
    bool ok = write_full(fd, data, size);
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
