#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/beneath.h"
#include "base/log.h"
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
    const VorlDataFileStatus status = vorl_read_data_file_in(folder.c_str(), path.c_str(), kModIniMaxSize, &text);
    if (status == kDataFileRead)
        mod_ini_apply(text, mod);
    else if (status != kDataFileMissing)
        vorl_say(stderr, "vorl: %s is %s; the mod keeps its folder name\n", path.c_str(),
                 vorl_data_file_problem(status, kModIniMaxSize).c_str());
}

// Every regular file below `folder` (a link to a file inside the mod folder counts),
// relative to it with '/' between components; links that lead outside the folder go to
// `links_out` instead. The walk reads the folders through descriptors opened beneath the
// mod folder and never enters a link to a folder, so it stays inside and cannot loop; a
// folder that can't be read is passed over. Every reader of a mod's file opens it beneath
// the folder again: this is what the user is told. Past kModMaxEntries the walk enters no
// further folder and `cut_at` names the entry where it stopped.
std::vector<std::string> mod_file_paths(int folder, std::vector<std::string>& links_out, std::string& cut_at)
{
    std::vector<std::string> paths;
    size_t seen = 0;
    vorl_walk_beneath(folder, INT_MAX, [&](const VorlBeneathEntry& entry) {
        if (!cut_at.empty() || ++seen > kModMaxEntries) {
            if (cut_at.empty())
                cut_at = entry.path;
            return false;
        }
        if (entry.kind == VorlBeneathEntry::kFile)
            paths.push_back(entry.path);
        else if (entry.kind == VorlBeneathEntry::kLinkOut)
            links_out.push_back(entry.path);
        return true;
    });
    std::sort(paths.begin(), paths.end());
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
    std::error_code ec;
    mod.folder_link = fs::is_symlink(last, ec);
    if (mod.folder_link)
        mod.folder_target = fs::read_symlink(last, ec).string();
    const VorlFd dir(vorl_open_folder(folder_path));
    vorl_file_id(dir.get(), &mod.folder_id);
    std::string cut_at;
    std::vector<std::string> paths =
        dir.get() >= 0 ? mod_file_paths(dir.get(), mod.links_out, cut_at) : std::vector<std::string> {};
    if (!cut_at.empty()) {
        paths.clear();
        mod.links_out.clear();
    }
    mod_classify(std::move(paths), mod);
    if (!cut_at.empty())
        mod.notes.push_back({cut_at,
                             "the mod's folder holds more than " + std::to_string(kModMaxEntries) +
                                 " files and folders; the scan stopped here and none of its files is used"});
    mod_mark_written(mod, dir.get());
    return mod;
}
