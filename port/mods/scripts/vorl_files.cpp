// Files for scripts: the mod's own folder (vorl.read_file, vorl.write_file) and its save
// area under the data folder (vorl.save, vorl.load). Mods are downloaded code, so a path
// never leads out of the mod's folder: absolute paths, ".." and links that lead out are
// refused, and a script never writes in its plugins folder, where native code is loaded
// from. Each folder is opened one step at a time and checked through what was opened, so a
// link swapped in between a check and the use finds nothing left to redirect. Writes
// replace a file whole, never leaving a part of it. What a mod keeps is bounded by what it
// takes on the disk, in whole blocks: an empty file still holds a block, the mod's writes
// of earlier runs count, and a file the mod shipped gives no room back when overwritten.
#include <lua.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/data_file.h"
#include "base/fd_io.h"
#include "port/host/data_dir.h"
#include "port/mods/common/file_io.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/scripts/script_runtime.h"
#include "port/mods/common/text_case.h"
#include "port/mods/scripts/vorl_functions.h"

namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes out of scope (a Lua error unwinds through here).
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A script's path split into the names it walks through; a Lua error for a path that is
// empty, absolute, holds a zero byte or climbs with "..".
std::vector<std::string> path_parts(lua_State* L, int arg, std::string* text)
{
    size_t length = 0;
    const char* raw = luaL_checklstring(L, arg, &length);
    *text = std::string(raw, length);
    const fs::path relative(*text);
    bool climbs = false;
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        climbs = climbs || part == "..";
        if (!part.empty() && part != ".")
            parts.push_back(part.string());
    }
    if (parts.empty() || text->find('\0') != std::string::npos || relative.is_absolute() || climbs)
        luaL_error(L, "path %s refused: mod files stay inside the mod folder", raw);
    return parts;
}

// The folder that holds a mod file, opened one name at a time from the mod folder and
// each step checked by where the opened folder really lies; missing folders are made when
// asked. A Lua error when a step leads out or, for a write, into the plugins folder (in
// any spelling of its name); -1 when a folder is missing and not made.
struct ModFolder {
    Fd fd;
    std::string mod_real; // the mod folder, links resolved
    std::string real; // the opened folder, links resolved
};

bool in_plugins(const std::string& real, const std::string& mod_real)
{
    if (real.size() <= mod_real.size())
        return false;
    const std::string rest = real.substr(mod_real.size() + 1);
    return str_lower(rest.substr(0, rest.find('/'))) == "plugins";
}

[[noreturn]] void plugins_error(lua_State* L, const std::string& text)
{
    luaL_error(L, "path %s refused: scripts never write in the plugins folder", text.c_str());
    __builtin_unreachable();
}

void disk_room_check(lua_State* L, const std::string& text, uint64_t old, uint64_t charge);
void disk_note_made(lua_State* L, const std::vector<std::string>& parts, size_t count, uint64_t charge);
constexpr uint64_t kDiskBlock = 4096;

// A write names what its file will take (file_charge), so that no folder is made for a
// file the quota then refuses.
void open_parent(lua_State* L, const std::string& text, const std::vector<std::string>& parts, bool writing,
                 ModFolder* out, uint64_t file_charge = 0)
{
    const std::string& dir = mod_runtime_of(L)->dir;
    out->fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    out->mod_real = out->fd.get() >= 0 ? vorl_fd_real_path(out->fd.get()) : std::string();
    out->real = out->mod_real;
    if (out->mod_real.empty()) {
        out->fd.reset();
        return;
    }
    if (writing && str_lower(parts[0]) == "plugins")
        plugins_error(L, text);
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int next = ::openat(out->fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && writing) {
            // Made inside the folder already checked; opened again and checked like any other.
            // A folder takes a block like a file, so it counts as one; those below it are
            // missing too.
            disk_room_check(L, text, 0, kDiskBlock * (parts.size() - 1 - i) + file_charge);
            if (::mkdirat(out->fd.get(), parts[i].c_str(), 0777) == 0)
                disk_note_made(L, parts, i + 1, kDiskBlock);
            next = ::openat(out->fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (next < 0 && errno == ENOENT) {
            struct stat st;
            if (::fstatat(out->fd.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                luaL_error(L, "path %s refused: it leads outside the mod folder", text.c_str());
        }
        out->fd.reset(next);
        if (next < 0)
            break;
        out->real = vorl_fd_real_path(next);
        if (!vorl_path_lies_in(out->real, out->mod_real))
            luaL_error(L, "path %s refused: it leads outside the mod folder", text.c_str());
        if (writing && in_plugins(out->real, out->mod_real))
            plugins_error(L, text);
    }
}

// Where the last name leads when it is a link: a Lua error when that is outside the mod
// folder or nowhere.
void check_link(lua_State* L, const std::string& text, const ModFolder& folder, const std::string& name)
{
    struct stat st;
    if (::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return;
    Fd target(::openat(folder.fd.get(), name.c_str(), O_PATH | O_CLOEXEC));
    if (target.get() < 0 || !vorl_path_lies_in(vorl_fd_real_path(target.get()), folder.mod_real))
        luaL_error(L, "path %s refused: it leads outside the mod folder", text.c_str());
}

// The whole regular file, or nothing; larger than the scripts' memory is an error.
int push_mod_file(lua_State* L)
{
    std::string text;
    const std::vector<std::string> parts = path_parts(L, 1, &text);
    ModFolder folder;
    open_parent(L, text, parts, false, &folder);
    if (folder.fd.get() < 0)
        return 0;
    check_link(L, text, folder, parts.back());
    Fd file(::openat(folder.fd.get(), parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // The opened file itself must lie inside: a link may have been swapped in since the check.
    if (!vorl_path_lies_in(vorl_fd_real_path(file.get()), folder.mod_real))
        return luaL_error(L, "path %s refused: it leads outside the mod folder", text.c_str());
    const size_t cap = script_limits.memory_bytes;
    if (uint64_t(st.st_size) > cap)
        return luaL_error(L, "%s: %s", text.c_str(), vorl_data_file_problem(kDataFileTooLarge, cap).c_str());
    std::string content(size_t(st.st_size), '\0');
    const ssize_t got = read_full(file.get(), reinterpret_cast<uint8_t*>(content.data()), content.size());
    if (got < 0)
        return 0;
    content.resize(size_t(got));
    lua_pushlstring(L, content.data(), content.size());
    return 1;
}

// What a file of `size` bytes takes on the disk: whole blocks, and one at least, since an
// empty file holds an entry all the same.
uint64_t disk_charge_of(uint64_t size)
{
    return std::max<uint64_t>(1, size / kDiskBlock + (size % kDiskBlock != 0)) * kDiskBlock;
}

// What an entry takes on the disk (a link is counted, not what it leads to); 0 when there
// is none.
uint64_t entry_charge(int dir, const std::string& name)
{
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? disk_charge_of(uint64_t(st.st_size)) : kDiskBlock;
}

// What the entries below a folder take, links not followed.
int64_t folder_charge(const std::string& folder)
{
    int64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const fs::file_status st = it->symlink_status(sec);
        const uintmax_t size = fs::is_regular_file(st) ? it->file_size(sec) : 0;
        total += sec ? 0 : int64_t(fs::is_regular_file(st) ? disk_charge_of(size) : kDiskBlock);
    }
    return total;
}

std::string save_area(lua_State* L)
{
    return (fs::path(data_dir()) / "mods_data" / mod_runtime_of(L)->folder).string();
}

// At the mod's first write of the run: its save area as found, and what its scripts made in
// its folder in earlier runs, as the list names them. Paths that are gone leave the list,
// so it never holds more than the quota lets the mod make.
void disk_measure(lua_State* L)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->disk_used >= 0)
        return;
    int64_t used = folder_charge(save_area(L));
    const std::set<std::string> listed = mod_written_files(runtime->folder);
    runtime->written.clear();
    Fd mod(::open(runtime->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& path : listed) {
        const uint64_t charge = mod.get() >= 0 ? entry_charge(mod.get(), path) : 0;
        const fs::path relative(path);
        if (charge == 0 || relative.is_absolute() || std::find(relative.begin(), relative.end(), "..") != relative.end())
            continue;
        used += int64_t(charge);
        runtime->written.insert(path);
    }
    if (mod.get() >= 0 && runtime->written.size() != listed.size())
        mod_written_files_replace(runtime->folder, runtime->written);
    runtime->disk_used = used;
}

std::string bytes_text(uint64_t n)
{
    return n % (1 << 20) == 0 ? std::to_string(n >> 20) + " MiB" : std::to_string(n) + " bytes";
}

// A Lua error when putting an entry that takes `charge` bytes where one counted at `old`
// stands would take the mod past what it may keep on the disk.
void disk_room_check(lua_State* L, const std::string& text, uint64_t old, uint64_t charge)
{
    disk_measure(L);
    const ModRuntime* runtime = mod_runtime_of(L);
    const int64_t after =
        runtime->disk_used - int64_t(std::min<uint64_t>(old, uint64_t(runtime->disk_used))) + int64_t(charge);
    if (uint64_t(after) > script_limits.disk_bytes)
        luaL_error(L, "%s refused: the mod's files would take more than %s (its save area and what its scripts write)",
                   text.c_str(), bytes_text(script_limits.disk_bytes).c_str());
}

void disk_charge(lua_State* L, uint64_t old, uint64_t charge)
{
    ModRuntime* runtime = mod_runtime_of(L);
    runtime->disk_used = std::max<int64_t>(0, runtime->disk_used - int64_t(old) + int64_t(charge));
}

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string relative;
    for (size_t i = 0; i < count; i++)
        relative += (i ? "/" : "") + parts[i];
    return relative;
}

// Charges an entry a script made in its folder (the first `count` names of its path) and
// lists it, so that later runs count it and the check names it as the script's own.
void disk_note_made(lua_State* L, const std::vector<std::string>& parts, size_t count, uint64_t charge)
{
    ModRuntime* runtime = mod_runtime_of(L);
    disk_charge(L, 0, charge);
    const std::string relative = joined(parts, count);
    if (runtime->written.insert(relative).second)
        mod_written_file_note(runtime->folder, relative);
}

// Writes data as the whole file name in the opened folder: a new temporary file beside
// it, synced, then renamed over the name, all through the folder's descriptor.
bool write_in_folder(int dir, const std::string& name, const char* data, size_t length)
{
    static std::atomic<unsigned> counter {0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp = ".vorl-write-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = write_full(fd, data, length) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(dir, temp.c_str(), 0);
    else
        ::fsync(dir);
    return ok;
}

constexpr size_t kSaveNameMaxBytes = 255;

// The save-area file of a name: the characters that would name another folder or a
// device are replaced by '_' (so "a/b" and "a_b" are one file). A zero byte would end the
// name early, so that two names were one file; an empty name, "." and ".." name the
// folder itself, and a name past the file system's 255 bytes can't be made: each an
// error, where a false result would look like a full disk.
std::string save_path(lua_State* L, int arg)
{
    size_t length = 0;
    const char* raw = luaL_checklstring(L, arg, &length);
    std::string name(raw, length);
    if (name.find('\0') != std::string::npos)
        luaL_error(L, "save name %s refused: it holds a zero byte", raw);
    if (name.empty())
        luaL_error(L, "save name refused: it is empty");
    if (name == "." || name == "..")
        luaL_error(L, "save name %s refused: it names a folder", raw);
    if (name.size() > kSaveNameMaxBytes)
        luaL_error(L, "save name refused: %d bytes, more than %d", int(name.size()), int(kSaveNameMaxBytes));
    for (char& c : name)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    return (fs::path(save_area(L)) / name).string();
}

// The whole file as a string, or nothing when it can't be read. A file that could never
// become a string of the mod (larger than its scripts' memory) is an error.
int push_file(lua_State* L, const std::string& path)
{
    std::string content;
    const VorlDataFileStatus status = vorl_read_data_file(path.c_str(), script_limits.memory_bytes, &content);
    if (status == kDataFileTooLarge)
        return luaL_error(L, "%s: %s", path.c_str(),
                          vorl_data_file_problem(status, script_limits.memory_bytes).c_str());
    if (status != kDataFileRead)
        return 0;
    lua_pushlstring(L, content.data(), content.size());
    return 1;
}

// Writes the data in argument 2 as the whole file, creating missing folders above it.
int write_whole_file(lua_State* L, const std::string& path)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    // Every entry of the save area counts, so replacing one gives its room back.
    const uint64_t old = entry_charge(AT_FDCWD, path);
    disk_room_check(L, lua_tostring(L, 1), old, disk_charge_of(length));
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec); // a failure shows in the write
    const bool written = file_write_all(path, data, length);
    if (written)
        disk_charge(L, old, disk_charge_of(length));
    lua_pushboolean(L, written);
    return 1;
}

} // namespace

// vorl.read_file(path)
int vorl_read_file(lua_State* L) { return push_mod_file(L); }

// vorl.write_file(path, data)
int vorl_write_file(lua_State* L)
{
    std::string text;
    const std::vector<std::string> parts = path_parts(L, 1, &text);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    ModFolder folder;
    open_parent(L, text, parts, true, &folder, disk_charge_of(length));
    if (folder.fd.get() < 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    check_link(L, text, folder, parts.back());
    // Only what the mod's scripts made counts, so a file the mod shipped gives no room back.
    disk_measure(L);
    const bool counted = mod_runtime_of(L)->written.count(joined(parts, parts.size())) != 0;
    const uint64_t old = counted ? entry_charge(folder.fd.get(), parts.back()) : 0;
    disk_room_check(L, text, old, disk_charge_of(length));
    const bool written = write_in_folder(folder.fd.get(), parts.back(), data, length);
    if (written) {
        disk_charge(L, old, 0);
        disk_note_made(L, parts, parts.size(), disk_charge_of(length));
    }
    lua_pushboolean(L, written);
    return 1;
}

// vorl.save(name, data)
int vorl_save(lua_State* L)
{
    const std::string path = save_path(L, 1);
    return write_whole_file(L, path);
}

// vorl.load(name)
int vorl_load(lua_State* L) { return push_file(L, save_path(L, 1)); }
