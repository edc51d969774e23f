// The files a mod's scripts wrote into its folder (vorl.write_file), remembered outside
// the folder so that the check can tell them from files the author left there by mistake.
// One list per mod, a path relative to the mod folder per line, in the data folder's
// mods_data/_written: no mod's save area can be named so, since mod folders never begin
// with '_'.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path written_list(const std::string& folder) { return fs::path(data_dir()) / "mods_data" / "_written" / folder; }

} // namespace

std::set<std::string> mod_written_files(const std::string& folder)
{
    std::set<std::string> paths;
    std::ifstream in(written_list(folder), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            paths.insert(line);
    return paths;
}

void mod_written_file_note(const std::string& folder, const std::string& path)
{
    // A line feed would split the name in the list; such a file stays unknown.
    if (folder.empty() || path.empty() || path.find_first_of("\n\r") != std::string::npos)
        return;
    const fs::path list = written_list(folder);
    std::error_code ec;
    fs::create_directories(list.parent_path(), ec);
    std::ofstream(list, std::ios::binary | std::ios::app) << path << '\n';
}

void mod_written_files_replace(const std::string& folder, const std::set<std::string>& paths)
{
    if (folder.empty())
        return;
    const fs::path list = written_list(folder);
    // Beside the lists, under a name no mod folder can have, so no list is ever taken for it.
    const fs::path temp = list.parent_path().parent_path() / ("_replacing-" + folder);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& path : paths)
            out << path << '\n';
        if (!out.flush())
            return;
    }
    std::error_code ec;
    fs::rename(temp, list, ec);
}

void mod_mark_written(Mod& mod)
{
    const std::set<std::string> written = mod_written_files(mod.folder);
    if (written.empty())
        return;
    auto by_script = [&](const std::string& path) { return written.count(path) != 0; };
    std::copy_if(mod.ignored.begin(), mod.ignored.end(), std::back_inserter(mod.written), by_script);
    mod.ignored.erase(std::remove_if(mod.ignored.begin(), mod.ignored.end(), by_script), mod.ignored.end());
}
