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
    const VorlDataFileStatus status = vorl_read_data_file(path.c_str(), kModIniMaxSize, &text);
    if (status == kDataFileRead)
        mod_ini_apply(text, mod);
    else if (status != kDataFileMissing)
        std::fprintf(stderr, "vorl: %s is %s; the mod keeps its folder name\n", path.c_str(),
                     vorl_data_file_problem(status, kModIniMaxSize).c_str());
}

// Every regular file below `folder` (a link to a file counts), relative to it with '/'
// between components. Links to folders are never entered, so the walk stays inside the
// mod folder and cannot loop. A folder that can't be read is passed over; any other
// error ends the walk with what was found so far.
std::vector<std::string> mod_file_paths(const fs::path& folder)
{
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        const fs::path relative = it->path().lexically_relative(folder);
        if (!relative.empty())
            paths.push_back(relative.generic_string());
    }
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
    mod_classify(mod_file_paths(folder), mod);
    mod_mark_written(mod);
    return mod;
}
