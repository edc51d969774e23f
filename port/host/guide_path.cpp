/*
 * Finds MODDING.md by trying the installed place relative to the running program, then the source
 * tree, and settles for the bare file name. Only regular files count.
 */
#include "port/host/guide_path.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string own_program()
{
    char path[PATH_MAX];
    // readlink writes no terminator, so the returned length bounds the string. On failure the path
    // is empty, has no slash, and the installed place is skipped.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

} // namespace

std::string modding_guide_path_for(const std::string& program, const std::string& source_dir)
{
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
        const std::string installed = program.substr(0, slash) + "/../" VORL_DOC_FROM_BIN "/MODDING.md";
        char real[PATH_MAX];
        if (is_file(installed) && realpath(installed.c_str(), real))
            return real;
    }
    const std::string in_tree = source_dir + "/port/MODDING.md";
    if (is_file(in_tree))
        return in_tree;
    return "MODDING.md";
}

std::string modding_guide_path() { return modding_guide_path_for(own_program(), VORL_SOURCE_DIR); }
