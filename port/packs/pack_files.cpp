/*
 * Replaces files by writing a temporary beside them and renaming it, and flushes trees and folders
 * to disk. A replacement goes through pack_temp_open, a write, then pack_temp_publish or, on a
 * failed write, pack_temp_discard. These steps share no state but the folder descriptor and the
 * name, so each must be given the same pair.
 */
#include "port/packs/pack_files.h"

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A read-only descriptor is enough for fsync, and a folder can't be opened for writing. A path
// that can't be opened is skipped silently.
void sync_path(const std::string& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string parent_of(const std::string& path)
{
    const std::string parent = fs::path(path).parent_path().string();
    // A bare file name has an empty parent, which means the current folder.
    return parent.empty() ? "." : parent;
}

} // namespace

int pack_temp_open(int dir, const std::string& name)
{
    return vorl_open_regular_beneath(dir, name + ".tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

std::string pack_temp_problem(int error)
{
    if (error == ELOOP)
        return "a link stands in its place";
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader.
    if (error == EINVAL || error == ENXIO || error == EISDIR)
        return "something other than a regular file stands in its place";
    return std::strerror(error);
}

bool pack_temp_publish(int dir, const std::string& name, int fd)
{
    return vorl_publish_at(dir, name + ".tmp", name, fd);
}

void pack_temp_discard(int dir, const std::string& name, int fd)
{
    if (fd >= 0)
        ::close(fd);
    ::unlinkat(dir, (name + ".tmp").c_str(), 0);
}

bool pack_temp_write_publish(int dir, const std::string& name, int fd, const std::string& data)
{
    if (!write_full(fd, data.data(), data.size())) {
        pack_temp_discard(dir, name, fd);
        return false;
    }
    return pack_temp_publish(dir, name, fd);
}

bool pack_file_replace_at(int dir, const std::string& name, const std::string& data)
{
    const int fd = pack_temp_open(dir, name);
    // A failed open leaves no descriptor to close, so nothing is discarded here.
    return fd >= 0 && pack_temp_write_publish(dir, name, fd, data);
}

bool pack_file_replace(const std::string& path, const std::string& data)
{
    const VorlFd dir(vorl_open_folder(parent_of(path)));
    return dir.get() >= 0 && pack_file_replace_at(dir.get(), fs::path(path).filename().string(), data);
}

void pack_tree_sync(const std::string& folder)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_regular_file(st))
            sync_path(it->path().string(), 0);
        else if (fs::is_directory(st))
            sync_path(it->path().string(), O_DIRECTORY);
    }
    // The iterator doesn't yield the top folder itself. This also runs when an error ended the
    // walk early.
    pack_dir_sync(folder);
}

void pack_dir_sync(const std::string& folder) { sync_path(folder, O_DIRECTORY); }
