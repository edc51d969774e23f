// Putting a prepared folder in place as a text pack.
#include "port/packs/packs.h"

#include "port/packs/pack_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

} // namespace

bool pack_install(const std::string& prepared, const std::string& id, std::string& why)
{
    const std::string lang = lang_dir();
    const std::string target = lang + "/" + id;
    const std::string old = lang + "/." + id + ".old";
    std::error_code ec;
    fs::remove_all(old, ec);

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
    fs::remove_all(old, ec);
    return true;
}
