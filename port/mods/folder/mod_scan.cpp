#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/data_file.h"
#include "port/mods/folder/mods_folder.h"

namespace fs = std::filesystem;

namespace {

// mod.ini is a short text; anything far larger is not one.
constexpr size_t kModIniMaxSize = 1 << 20;

void read_mod_ini(const fs::path& folder, Mod& mod)
{
    const std::string path = (folder / "mod.ini").string();
    std::string text;
    const VorlDataFileStatus status =
        vorl_read_data_file_in(folder.c_str(), path.c_str(), kModIniMaxSize, &text);
    if (status == kDataFileRead)
        mod_ini_apply(text, mod);
    else if (status != kDataFileMissing)
        std::fprintf(stderr, "vorl: %s is %s; the mod keeps its folder name\n", path.c_str(),
                     vorl_data_file_problem(status, kModIniMaxSize).c_str());
}

// Every regular file below `folder` (a link to a file inside the mod folder counts),
// relative to it with '/' between components; links that lead outside the folder go to
// `links_out` instead. Links to folders are never entered, so the walk stays inside the
// mod folder and cannot loop. A folder that can't be read is passed over; any other
// error ends the walk with what was found so far. Every reader of a mod's file checks
// again on what it opened: this is what the user is told.
std::vector<std::string> mod_file_paths(const fs::path& folder, std::vector<std::string>& links_out)
{
    std::vector<std::string> paths;
    const std::string folder_real = vorl_real_path(folder.c_str());
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(folder);
        if (relative.empty())
            continue;
        std::error_code type_ec;
        if (it->is_symlink(type_ec)) {
            // A link that leads nowhere is no file, as before; one that leads out is said.
            const std::string real = vorl_real_path(it->path().c_str());
            if (!real.empty() && !vorl_path_lies_in(real, folder_real)) {
                links_out.push_back(relative.generic_string());
                continue;
            }
        }
        if (it->is_regular_file(type_ec))
            paths.push_back(relative.generic_string());
    }
    std::sort(links_out.begin(), links_out.end());
    return paths;
}

} // namespace

Mod mod_scan(const std::string& folder_path)
{
    const fs::path folder(folder_path);
    Mod mod;
    fs::path last = folder;
    if (!last.has_filename())
        last = last.parent_path();
    mod.folder = last.filename().string();
    read_mod_ini(folder, mod);
    if (mod.name.empty())
        mod.name = mod.folder;
    mod_classify(mod_file_paths(folder, mod.links_out), mod);
    mod_mark_written(mod);
    return mod;
}
