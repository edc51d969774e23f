// Putting a prepared folder in place as a text pack, and removing a working folder whole.
#include "port/packs/packs.h"

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/owned_file.h"
#include "port/packs/pack_files.h"
#include "port/packs/pack_keep.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

bool newer(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether below the folder open as `folder` lie only plain files and folders, as many
// and as deep as a pack may hold, no file written after `since`.
bool tree_untouched(int folder, const struct timespec& since)
{
    bool untouched = true;
    uint64_t entries = 0;
    vorl_walk_beneath(folder, kPackMaxDepth + 1, [&](const VorlBeneathEntry& entry) {
        const bool plain =
            !entry.link && (entry.kind == VorlBeneathEntry::kFile || entry.kind == VorlBeneathEntry::kFolder);
        struct stat st {};
        if (!untouched || !plain || ++entries > kPackMaxEntries ||
            vorl_path_names(entry.path).size() > size_t(kPackMaxDepth) ||
            ::fstatat(folder, entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            (entry.kind == VorlBeneathEntry::kFile && newer(st.st_mtim, since)))
            untouched = false;
        return untouched;
    });
    return untouched;
}

// Whether the folder at `path` is still as the install that wrote `own_pack_txt` left it:
// a folder itself (not a link), its pack.txt a regular file holding exactly that text,
// and nothing below it changed since (tree_untouched). Anything else is the player's
// work. The folder's identity goes to `judged`.
bool untouched_install(const std::string& path, const std::string& own_pack_txt, struct stat& judged)
{
    const VorlFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::fstat(folder.get(), &judged) != 0)
        return false;
    VorlFd txt(vorl_open_regular_beneath(folder.get(), "pack.txt", O_RDONLY));
    struct stat written {};
    std::string text;
    if (txt.get() < 0 || ::fstat(txt.get(), &written) != 0 ||
        vorl_read_data_file_fd(txt.release(), own_pack_txt.size(), &text) != kDataFileRead || text != own_pack_txt)
        return false;
    return tree_untouched(folder.get(), written.st_mtim);
}

// Swaps the prepared folder with the pack judged at `target` in one step, so the name
// always holds a whole pack; the old one, now where the prepared folder was, is removed.
// False when the name no longer held the folder judged: the swap is undone.
bool exchange(const std::string& prepared, const std::string& target, const struct stat& judged, std::string& why)
{
    if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        why = error_text(errno);
        return false;
    }
    struct stat out {};
    if (::lstat(prepared.c_str(), &out) != 0 || out.st_dev != judged.st_dev || out.st_ino != judged.st_ino) {
        ::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        return false;
    }
    pack_dir_sync(fs::path(target).parent_path().string());
    std::string ignored;
    pack_tree_remove(prepared, ignored);
    return true;
}

// The one way a prepared folder becomes a pack: under the first of `id`, "id-2", "id-3"...
// that is free or, when `own_pack_txt` is given, holds a pack an install that wrote that
// pack.txt left untouched. Nothing else is ever replaced.
std::string install(const std::string& prepared, const std::string& id, const std::string* own_pack_txt,
                    std::string& why)
{
    const std::string lang = lang_dir();
    // The new pack's files reach the disk before any rename can publish it.
    pack_tree_sync(prepared);
    for (int n = 1; n <= kFreeNamesTried; n++) {
        const std::string name = n == 1 ? id : id + "-" + std::to_string(n);
        const std::string target = lang + "/" + name;
        struct stat judged {};
        if (own_pack_txt && untouched_install(target, *own_pack_txt, judged)) {
            if (exchange(prepared, target, judged, why))
                return name;
            if (!why.empty())
                return {};
            continue;
        }
        // The kernel's test and the rename are one step: a pack made meanwhile is kept too.
        if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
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

std::string pack_install_beside(const std::string& prepared, const std::string& id, std::string& why)
{
    return install(prepared, id, nullptr, why);
}

std::string pack_install_over(const std::string& prepared, const std::string& id, const std::string& own_pack_txt,
                              std::string& why)
{
    return install(prepared, id, &own_pack_txt, why);
}
