// The files a mod's scripts wrote into its folder (vorl.write_file), remembered outside
// the folder so that the check can tell them from files the author left there by mistake.
// One list per mod, a path relative to the mod folder per line, in the data folder's
// mods_data/_written: no mod's save area can be named so, since mod folders never begin
// with '_'.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/file_id.h"
#include "base/data_file.h"
#include "base/fd_io.h"
#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"

namespace {

// mods_data and a folder of lists in it (mods_data/_written by default), opened beneath
// the data folder (made when `make`): the lists are written by the program, so no link
// planted there may lead a write elsewhere, and each list is written with no link
// followed at its name.
struct ListFolders {
    VorlFd data;
    VorlFd mods_data;
    VorlFd written;
    explicit ListFolders(bool make, const char* lists = "_written")
        : data(vorl_open_folder(data_dir())),
          mods_data(data.get() >= 0 ? vorl_open_folder_beneath(data.get(), "mods_data", make) : -1),
          written(mods_data.get() >= 0 ? vorl_open_folder_beneath(mods_data.get(), lists, make) : -1)
    {
    }
};

// Whether the folder of lists `name` is missing (nothing was noted there) rather than
// there and unreadable, or something else in its place.
bool lists_absent(const ListFolders& lists, const char* name)
{
    struct stat st {};
    if (lists.data.get() < 0)
        return true; // no data folder: no mod ever ran with it
    if (lists.mods_data.get() < 0)
        return ::fstatat(lists.data.get(), "mods_data", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    return ::fstatat(lists.mods_data.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// The identities of what the scripts made lie beside the lists of paths, one record per
// mod, a line per file or folder.
constexpr const char* kMadeIds = "_written_ids";
// Far more than a mod's quota lets it keep at once (records are rewritten before they
// double): a larger record is none that can be trusted.
constexpr size_t kMadeIdsMaxSize = size_t(64) << 20;

// The identities in a record's text; false for a line of another form.
bool parse_ids(const std::string& text, std::vector<VorlFileId>* out)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        VorlFileId id;
        if (!vorl_file_id_parse(text.substr(start, end - start), &id))
            return false;
        out->push_back(id);
        start = end + 1;
    }
    return true;
}

// A record read whole, or its absence; false with why when one is there that can't be
// read or holds lines of another form.
bool read_ids(int lists, const std::string& folder, std::vector<VorlFileId>* out, std::string& why)
{
    std::string text;
    const VorlDataFileStatus status = vorl_read_data_file_at(lists, folder, kMadeIdsMaxSize, &text);
    if (status == kDataFileMissing)
        return true;
    const std::string name = std::string("mods_data/") + kMadeIds + "/" + folder;
    if (status != kDataFileRead) {
        why = name + " is " + vorl_data_file_problem(status, kMadeIdsMaxSize);
        return false;
    }
    if (!parse_ids(text, out)) {
        why = name + " holds a line that is no file's identity";
        return false;
    }
    return true;
}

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

void mod_mark_written(Mod& mod, int dir)
{
    const std::set<std::string> written = mod_written_files(mod.folder);
    // By identity too: a file a script wrote is its own under any name it has now. A
    // record that can't be read marks nothing more.
    std::vector<VorlFileId> made;
    std::string why;
    if (dir < 0 || !mod_made_ids_all(&made, why))
        made.clear();
    auto made_by_script = [&](const std::string& path) {
        const VorlFd file(made.empty() ? -1 : vorl_open_beneath(dir, path, O_PATH | O_NOFOLLOW));
        VorlFileId id;
        return vorl_file_id(file.get(), &id) &&
            std::any_of(made.begin(), made.end(), [&](const VorlFileId& m) { return vorl_same_file(m, id); });
    };
    auto by_script = [&](const std::string& path) { return written.count(path) != 0 || made_by_script(path); };
    std::copy_if(mod.ignored.begin(), mod.ignored.end(), std::back_inserter(mod.written), by_script);
    mod.ignored.erase(std::remove_if(mod.ignored.begin(), mod.ignored.end(), by_script), mod.ignored.end());
}

bool mod_made_ids_read(const std::string& folder, std::vector<VorlFileId>* out, std::string& why)
{
    out->clear();
    const ListFolders lists(false, kMadeIds);
    if (lists.written.get() >= 0)
        return read_ids(lists.written.get(), folder, out, why);
    why = std::string("mods_data/") + kMadeIds + " can't be read";
    return lists_absent(lists, kMadeIds);
}

bool mod_made_id_note(const std::string& folder, const VorlFileId& id)
{
    const ListFolders lists(true, kMadeIds);
    VorlFd record(lists.written.get() >= 0 ? open_list(lists.written.get(), folder, O_APPEND) : -1);
    const std::string line = vorl_file_id_text(id) + "\n";
    return record.get() >= 0 && write_full(record.get(), line.data(), line.size()) && record.close();
}

bool mod_made_ids_replace(const std::string& folder, const std::vector<VorlFileId>& ids)
{
    const ListFolders lists(true, kMadeIds);
    std::string text;
    for (const VorlFileId& id : ids)
        text += vorl_file_id_text(id) + "\n";
    return lists.written.get() >= 0 && vorl_write_at(lists.written.get(), folder, text.data(), text.size());
}

bool mod_made_ids_all(std::vector<VorlFileId>* out, std::string& why)
{
    out->clear();
    const ListFolders lists(false, kMadeIds);
    if (lists.written.get() < 0) {
        why = std::string("mods_data/") + kMadeIds + " can't be read";
        return lists_absent(lists, kMadeIds);
    }
    std::vector<std::string> names;
    vorl_walk_beneath(lists.written.get(), 1, [&](const VorlBeneathEntry& entry) {
        names.push_back(entry.path);
        return false;
    });
    for (const std::string& name : names) {
        if (!read_ids(lists.written.get(), name, out, why))
            return false;
    }
    return true;
}
