// The files a mod's scripts wrote into its folder (vorl.write_file), remembered outside
// the folder so that the check can tell them from files the author left there by mistake.
// One list per mod, a path relative to the mod folder per line, in the data folder's
// mods_data/_written: no mod's save area can be named so, since mod folders never begin
// with '_'.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/fd_io.h"
#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"

namespace {

// mods_data and mods_data/_written, opened beneath the data folder (made when `make`):
// the lists are written by the program, so no link planted there may lead a write
// elsewhere, and each list is written with no link followed at its name.
struct ListFolders {
    VorlFd data;
    VorlFd mods_data;
    VorlFd written;
    explicit ListFolders(bool make)
        : data(vorl_open_folder(data_dir())),
          mods_data(data.get() >= 0 ? vorl_open_folder_beneath(data.get(), "mods_data", make) : -1),
          written(mods_data.get() >= 0 ? vorl_open_folder_beneath(mods_data.get(), "_written", make) : -1)
    {
    }
};

// A list file open for writing, kept only when it is a regular file (a FIFO or device
// planted at its name is never written).
int open_list(int dir, const std::string& name, int flags)
{
    return vorl_open_regular_beneath(dir, name, O_WRONLY | O_CREAT | flags, 0666);
}

// The longest list a mod's quota lets it make: a path per block, each as long as a path
// may be. A larger file is none.
uint64_t list_max_size(uint64_t quota_bytes) { return (quota_bytes / kModDiskBlock + 1) * (PATH_MAX + 1); }

} // namespace

std::set<std::string> mod_written_files(const std::string& folder, uint64_t quota_bytes)
{
    std::set<std::string> paths;
    const ListFolders lists(false);
    std::string text;
    if (folder.empty() || lists.written.get() < 0 ||
        vorl_read_data_file_at(lists.written.get(), folder, list_max_size(quota_bytes), &text) != kDataFileRead)
        return paths;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (end > start)
            paths.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

void mod_written_file_note(const std::string& folder, const std::string& path)
{
    // A line feed would split the name in the list; such a file stays unknown.
    if (folder.empty() || path.empty() || path.find_first_of("\n\r") != std::string::npos)
        return;
    const ListFolders lists(true);
    const VorlFd list(lists.written.get() >= 0 ? open_list(lists.written.get(), folder, O_APPEND) : -1);
    const std::string line = path + "\n";
    if (list.get() >= 0)
        write_full(list.get(), line.data(), line.size());
}

void mod_written_files_replace(const std::string& folder, const std::set<std::string>& paths)
{
    if (folder.empty())
        return;
    const ListFolders lists(true);
    if (lists.written.get() < 0)
        return;
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    vorl_write_at(lists.written.get(), folder, text.data(), text.size());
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
