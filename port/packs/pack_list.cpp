// Listing text and voice packs, their pack.txt labels and the subtitle files of a folder.
#include "port/packs/packs.h"

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/fd_io.h"
#include "port/host/data_dir.h"
#include "port/packs/pack_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kCountedEntriesMax = 20000;
// A pack.txt names the pack in one line; a larger one is passed over.
constexpr size_t kPackTxtMaxSize = 64 * 1024;
// A folder name, well inside every file system's limit.
constexpr size_t kPackIdMaxSize = 200;

bool is_folder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names of the folders in `folder` (links followed), without the hidden ones, in byte order.
std::vector<std::string> visible_folders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.' && is_folder(folder + "/" + e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<PackInfo> packs_scan(const char* kind, const char* builtin_label)
{
    std::vector<PackInfo> packs {{"ja", builtin_label}};
    const std::string folder = std::string(data_dir()) + kind;
    for (const std::string& name : visible_folders(folder)) {
        if (name == "ja")
            continue;
        packs.push_back({name, pack_txt_label(folder + "/" + name + "/pack.txt", name)});
    }
    return packs;
}

std::string lang_dir() { return std::string(data_dir()) + "lang"; }

bool pack_id_plain(const std::string& id)
{
    if (id.empty() || id[0] == '.' || id == "ja" || id.size() > kPackIdMaxSize)
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
    });
}

std::string pack_txt_label(const std::string& path, const std::string& fallback)
{
    std::string label = fallback;
    std::string text;
    // Beneath the pack's folder: a pack.txt that is a link leading out is no label.
    const std::string folder = fs::path(path).parent_path().string();
    if (vorl_read_data_file_in(folder.empty() ? "." : folder.c_str(), path.c_str(), kPackTxtMaxSize, &text) !=
        kDataFileRead)
        return label;
    char value[200];
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (std::sscanf(line.c_str(), " name = %199[^\r\n]", value) == 1)
            label = value;
        start = end + 1;
    }
    return label;
}

std::string pack_txt_text(const std::string& name, const std::string& comment)
{
    return "name = " + name + "\n; " + comment + "\n";
}

bool pack_txt_write(const std::string& folder, const std::string& name, const std::string& comment)
{
    return pack_file_replace(folder + "/pack.txt", pack_txt_text(name, comment));
}

bool is_subtitle_file(const std::string& path)
{
    const std::string ext = fs::path(path).extension().string();
    return strcasecmp(ext.c_str(), ".ass") == 0 || strcasecmp(ext.c_str(), ".ssa") == 0 ||
        strcasecmp(ext.c_str(), ".srt") == 0;
}

int count_subtitle_files(const std::string& folder)
{
    const VorlFd dir(vorl_open_folder(folder));
    int count = 0, visited = 0;
    if (dir.get() >= 0)
        vorl_walk_beneath(dir.get(), INT_MAX, [&](const VorlBeneathEntry& entry) {
            if (++visited > kCountedEntriesMax)
                return false;
            count += entry.kind == VorlBeneathEntry::kFile && is_subtitle_file(entry.path);
            return true;
        });
    return count;
}

void packs_cleanup()
{
    const std::string lang = lang_dir();
    std::string ignored;
    DIR* dir = ::opendir(lang.c_str());
    if (!dir)
        return;
    std::vector<std::string> old;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Another launcher's job works on in its own folder; a folder of an older version's
        // (no process id in its name) or of one that ended is no one's.
        if (name == kDownloadWork || name == kImportWork || vorl_work_name_abandoned(name, kDownloadWork) ||
            vorl_work_name_abandoned(name, kImportWork)) {
            pack_tree_remove(lang + "/" + name, ignored);
            continue;
        }
        const size_t n = std::strlen(e->d_name);
        if (n > 5 && e->d_name[0] == '.' && std::strcmp(e->d_name + n - 4, ".old") == 0)
            old.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : old) {
        const std::string path = lang + "/" + name;
        const std::string pack = lang + "/" + name.substr(1, name.size() - 5);
        struct stat st;
        // An install cut short between its renames left the only copy of the pack here.
        if (::lstat(pack.c_str(), &st) != 0 && errno == ENOENT && std::rename(path.c_str(), pack.c_str()) == 0)
            continue;
        pack_tree_remove(path, ignored);
    }
    pack_dir_sync(lang);
}
