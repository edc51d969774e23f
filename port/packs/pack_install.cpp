// Putting a prepared folder in place as a text pack, and removing a working folder whole.
#include "port/packs/packs.h"

#include "port/packs/pack_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The system's text for an error; the install runs on a worker thread, so not strerror.
std::string error_text(int code)
{
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

// A folder its owner may list, enter and empty, whatever mode an archive gave it.
void open_to_owner(const fs::path& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

// How many names after `id` an install looks at for a free one.
constexpr int kFreeNamesTried = 100;

} // namespace

bool pack_tree_remove(const std::string& path, std::string& why)
{
    std::error_code ec;
    const fs::file_status top = fs::symlink_status(path, ec);
    if (top.type() == fs::file_type::not_found)
        return true;
    if (fs::is_directory(top)) {
        // Each folder is opened up before the walk enters it.
        open_to_owner(path);
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->symlink_status(kind).type() == fs::file_type::directory)
                open_to_owner(it->path());
        }
    }
    fs::remove_all(path, ec);
    if (ec)
        why = ec.message();
    return !ec;
}

bool pack_install(const std::string& prepared, const std::string& id, std::string& why)
{
    const std::string lang = lang_dir();
    const std::string target = lang + "/" + id;
    const std::string old = lang + "/." + id + ".old";
    std::string ignored;
    pack_tree_remove(old, ignored);

    // The new pack's files reach the disk before any rename can publish it.
    pack_tree_sync(prepared);

    struct stat st;
    const bool moved_aside = ::stat(target.c_str(), &st) == 0;
    if (moved_aside && std::rename(target.c_str(), old.c_str()) != 0) {
        why = error_text(errno);
        return false;
    }
    if (std::rename(prepared.c_str(), target.c_str()) != 0) {
        why = error_text(errno);
        if (moved_aside)
            std::rename(old.c_str(), target.c_str());
        pack_dir_sync(lang);
        return false;
    }
    pack_dir_sync(lang);
    pack_tree_remove(old, ignored);
    return true;
}

std::string pack_install_beside(const std::string& prepared, const std::string& id, std::string& why)
{
    const std::string lang = lang_dir();
    pack_tree_sync(prepared);
    for (int n = 1; n <= kFreeNamesTried; n++) {
        const std::string name = n == 1 ? id : id + "-" + std::to_string(n);
        // The kernel's test and the rename are one step: a pack made meanwhile is kept too.
        if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, (lang + "/" + name).c_str(), RENAME_NOREPLACE) == 0) {
            pack_dir_sync(lang);
            return name;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            why = error_text(errno);
            return {};
        }
    }
    why = error_text(EEXIST);
    return {};
}
