// Files for scripts: the mod's own folder (vorl.read_file, vorl.write_file) and its save
// area under the data folder (vorl.save, vorl.load). Mods are downloaded code, so a path
// never leads out of the mod's folder: absolute paths, ".." and links that lead out are
// refused, and a script never writes in its plugins folder, where native code is loaded
// from. Every file and folder a script makes is noted by its identity before it has its
// name, so that the plugin loader never takes it, wherever it is moved or linked later. Each folder is opened one step at a time and checked through what was opened, so a
// link swapped in between a check and the use finds nothing left to redirect. Writes
// replace a file whole, never leaving a part of it. What a mod keeps is bounded by what it
// takes on the disk, in whole blocks: an empty file still holds a block, the mod's writes
// of earlier runs count, and a file the mod shipped gives no room back when overwritten.
#include <lua.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/file_id.h"
#include "port/host/data_dir.h"
#include "port/mods/common/file_io.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/scripts/script_runtime.h"
#include "port/mods/common/text_case.h"
#include "port/mods/scripts/vorl_functions.h"

namespace {

namespace fs = std::filesystem;

// Descriptors close themselves when a Lua error unwinds through here.
using Fd = VorlFd;

// A script's path split into the names it walks through; a Lua error for a path that is
// empty, absolute, holds a zero byte or climbs with "..".
std::vector<std::string> path_parts(lua_State* L, int arg, std::string* text)
{
    size_t length = 0;
    const char* raw = luaL_checklstring(L, arg, &length);
    script_budget_spend(L, length); // a name is copied and split before any check of its length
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

[[noreturn]] void outside_error(lua_State* L, const std::string& text)
{
    luaL_error(L, "path %s refused: it leads outside the mod folder", text.c_str());
    __builtin_unreachable();
}

[[noreturn]] void plugins_error(lua_State* L, const std::string& text)
{
    luaL_error(L, "path %s refused: scripts never write in the plugins folder", text.c_str());
    __builtin_unreachable();
}

// Whether the folder open as `folder` is the mod's plugins folder or lies below it, told
// by the kernel's identity of each folder from it up to the mod folder (a link inside the
// mod may lead there under any name).
bool in_plugins(int mod, int folder)
{
    const Fd plugins(vorl_open_beneath(mod, "plugins", O_PATH | O_DIRECTORY));
    VorlFileId plugins_id, mod_id;
    if (!vorl_file_id(plugins.get(), &plugins_id) || !vorl_file_id(mod, &mod_id))
        return false;
    for (const VorlFileId& id : vorl_folder_chain(folder)) {
        if (vorl_same_file(id, mod_id))
            return false;
        if (vorl_same_file(id, plugins_id))
            return true;
    }
    return false; // the root: the mod folder was never met
}

// What the mod's scripts made, as its record holds it: read at the first need of the run.
// A Lua error naming `text` when the record can't be read: what is made then could not
// be told apart from what the author shipped.
void made_read(lua_State* L, const std::string& text)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->made_read)
        return;
    std::string why;
    if (!mod_made_ids_read(runtime->folder, &runtime->made, why))
        luaL_error(L, "%s refused: %s, so what the mod's scripts make can't be told apart", text.c_str(),
                   why.c_str());
    runtime->made_read = true;
    runtime->made_lines = runtime->made.size();
}

// Notes what a script is making, open as `fd`, before it has its name; false when it
// can't be noted.
bool made_note(ModRuntime* runtime, int fd)
{
    VorlFileId id;
    if (!vorl_file_id(fd, &id) || !mod_made_id_note(runtime->folder, id))
        return false;
    runtime->made.push_back(id);
    ++runtime->made_lines;
    return true;
}

[[noreturn]] void unnoted_error(lua_State* L, const std::string& text)
{
    luaL_error(L, "%s refused: what the mod's scripts make can't be noted in mods_data", text.c_str());
    __builtin_unreachable();
}

// The identity of the file a write is about to replace when the replacement frees it: a
// file the scripts made, under no other name. Unset otherwise.
struct Replaced {
    bool freed = false;
    VorlFileId id;
};

Replaced replaced_by_write(const ModRuntime& runtime, int folder, const std::string& name)
{
    Replaced old;
    const Fd at(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (at.get() < 0 || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !vorl_file_id(at.get(), &old.id))
        return old;
    old.freed = std::any_of(runtime.made.begin(), runtime.made.end(),
                            [&](const VorlFileId& id) { return vorl_same_file(id, old.id); });
    return old;
}

// A replaced file the scripts made is gone: its identity leaves the record, which is
// rewritten once gone ones would fill more than half of it.
void made_forget(ModRuntime* runtime, const Replaced& old)
{
    if (!old.freed)
        return;
    std::vector<VorlFileId>& made = runtime->made;
    made.erase(std::remove_if(made.begin(), made.end(), [&](const VorlFileId& id) { return vorl_same_file(id, old.id); }),
               made.end());
    if (runtime->made_lines > 2 * made.size() + 256 && mod_made_ids_replace(runtime->folder, made))
        runtime->made_lines = made.size();
}

// A script's file written whole through a temporary file whose identity is noted before a
// byte goes in; a Lua error naming `text` when it can't be noted.
bool write_made(lua_State* L, const std::string& text, int folder, const std::string& name, const char* data,
                size_t length)
{
    ModRuntime* runtime = mod_runtime_of(L);
    made_read(L, text);
    const Replaced old = replaced_by_write(*runtime, folder, name);
    bool noted = true;
    const bool written =
        vorl_write_at(folder, name, data, length, [&](int fd) { return noted = made_note(runtime, fd); });
    if (!noted)
        unnoted_error(L, text);
    if (written)
        made_forget(runtime, old);
    return written;
}

void disk_room_check(lua_State* L, const std::string& text, uint64_t old, uint64_t charge);
void disk_note_made(lua_State* L, const std::string& relative, uint64_t charge);
std::string real_relative(lua_State* L, const std::string& text, int mod, int folder, const std::string& name);
constexpr uint64_t kDiskBlock = kModDiskBlock;

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string relative;
    for (size_t i = 0; i < count; i++)
        relative += (i ? "/" : "") + parts[i];
    return relative;
}

// The folder that holds a mod file, every step opened beneath the mod folder by the kernel
// (base/beneath.h), and missing folders made when asked. A Lua error when a step leads out
// or, for a write, into the plugins folder (in any spelling of its name, or through a
// link); fd -1 when a folder is missing and not made.
struct ModFolder {
    Fd mod; // the mod folder
    Fd fd; // the folder holding the file
};

// A write names what its file will take (file_charge), so that no folder is made for a
// file the quota then refuses.
void open_parent(lua_State* L, const std::string& text, const std::vector<std::string>& parts, bool writing,
                 ModFolder* out, uint64_t file_charge = 0)
{
    out->mod.reset(vorl_open_folder(mod_runtime_of(L)->dir));
    out->fd.reset(out->mod.get() >= 0 ? vorl_open_folder_beneath(out->mod.get(), "", false) : -1);
    if (out->fd.get() < 0)
        return;
    if (writing && str_lower(parts[0]) == "plugins")
        plugins_error(L, text);
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const std::string folder = joined(parts, i + 1);
        int next = vorl_open_beneath(out->mod.get(), folder, O_RDONLY | O_DIRECTORY);
        if (next < 0 && errno == ENOENT && writing) {
            // Made inside the folder opened before it. A folder takes a block like a file,
            // so it counts as one; those below it are missing too.
            disk_room_check(L, text, 0, kDiskBlock * (parts.size() - 1 - i) + file_charge);
            made_read(L, text);
            if (::mkdirat(out->fd.get(), parts[i].c_str(), 0777) == 0) {
                const Fd made(::openat(out->fd.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!made_note(mod_runtime_of(L), made.get())) {
                    ::unlinkat(out->fd.get(), parts[i].c_str(), AT_REMOVEDIR);
                    unnoted_error(L, text);
                }
                disk_note_made(L, real_relative(L, text, out->mod.get(), out->fd.get(), parts[i]), kDiskBlock);
            }
            next = vorl_open_beneath(out->mod.get(), folder, O_RDONLY | O_DIRECTORY);
        }
        if (next < 0 && (errno == EXDEV || errno == ELOOP))
            outside_error(L, text);
        out->fd.reset(next);
        if (next < 0)
            break;
        if (writing && in_plugins(out->mod.get(), next))
            plugins_error(L, text);
    }
}

// Whether `name` in the folder open as `holder` is a link leading outside the folder open
// as `root`, beneath which the same entry is `relative`.
bool link_leads_out(int holder, const std::string& name, int root, const std::string& relative)
{
    struct stat st;
    if (::fstatat(holder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const Fd target(vorl_open_beneath(root, relative, O_PATH));
    return target.get() < 0 && (errno == EXDEV || errno == ELOOP);
}

// Where the last name leads when it is a link: a Lua error when that is outside the mod
// folder. (A write replaces the link itself, never what it leads to.)
void check_link(lua_State* L, const std::string& text, const ModFolder& folder, const std::vector<std::string>& parts)
{
    if (link_leads_out(folder.fd.get(), parts.back(), folder.mod.get(), joined(parts, parts.size())))
        outside_error(L, text);
}

// The whole regular file at `fd` (opened without blocking), or nothing when it is none;
// one larger than the scripts' memory is an error naming `text`.
int push_opened_file(lua_State* L, const std::string& text, int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const size_t cap = script_limits.memory_bytes;
    if (uint64_t(st.st_size) > cap)
        return luaL_error(L, "%s: %s", text.c_str(), vorl_data_file_problem(kDataFileTooLarge, cap).c_str());
    std::string content(size_t(st.st_size), '\0');
    const ssize_t got = read_full(fd, reinterpret_cast<uint8_t*>(content.data()), content.size());
    if (got < 0)
        return 0;
    content.resize(size_t(got));
    lua_pushlstring(L, content.data(), content.size());
    return 1;
}

// The whole regular file, or nothing; larger than the scripts' memory is an error.
int push_mod_file(lua_State* L)
{
    std::string text;
    const std::vector<std::string> parts = path_parts(L, 1, &text);
    const Fd mod(vorl_open_folder(mod_runtime_of(L)->dir));
    if (mod.get() < 0)
        return 0;
    const Fd file(vorl_open_beneath(mod.get(), joined(parts, parts.size()), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0 && (errno == EXDEV || errno == ELOOP))
        outside_error(L, text);
    return push_opened_file(L, text, file.get());
}

// What a file of `size` bytes takes on the disk: whole blocks, and one at least, since an
// empty file holds an entry all the same.
uint64_t disk_charge_of(uint64_t size)
{
    return std::max<uint64_t>(1, size / kDiskBlock + (size % kDiskBlock != 0)) * kDiskBlock;
}

// What an entry takes on the disk (a link is counted, not what it leads to); 0 when there
// is none. The folders on its way are opened beneath `dir`.
uint64_t entry_charge(int dir, const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    const Fd parent(
        slash == std::string::npos ? -1 : vorl_open_beneath(dir, relative.substr(0, slash), O_PATH | O_DIRECTORY));
    if (slash != std::string::npos && parent.get() < 0)
        return 0;
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    struct stat st;
    if (::fstatat(slash == std::string::npos ? dir : parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? disk_charge_of(uint64_t(st.st_size)) : kDiskBlock;
}

// What the entries below a folder take, links not followed.
int64_t folder_charge(int folder)
{
    int64_t total = 0;
    vorl_walk_beneath(folder, INT_MAX, [&](const VorlBeneathEntry& entry) {
        total += int64_t(entry_charge(folder, entry.path));
        return true;
    });
    return total;
}

// The mod's save area, mods_data/<mod folder> in the data folder: mods_data opened beneath
// the data folder, and the area in it a real folder of its own, never a link (an archive
// could plant one leading out, or into another mod's area). Made when `make`; -1 when it
// isn't there, and a Lua error naming `text` when something else stands in its place.
int open_save_area(lua_State* L, const std::string& text, bool make)
{
    const Fd data(vorl_open_folder(data_dir()));
    const Fd all(data.get() >= 0 ? vorl_open_folder_beneath(data.get(), "mods_data", make) : -1);
    if (all.get() < 0 && (errno == EXDEV || errno == ELOOP) && !text.empty())
        luaL_error(L, "save name %s refused: mods_data leads outside the data folder", text.c_str());
    if (all.get() < 0)
        return -1;
    const std::string& folder = mod_runtime_of(L)->folder;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    int area = vorl_open_beneath(all.get(), folder, kFlags);
    if (area < 0 && errno == ENOENT && make && ::mkdirat(all.get(), folder.c_str(), 0777) == 0)
        area = vorl_open_beneath(all.get(), folder, kFlags);
    struct stat st;
    if (area < 0 && errno != ENOENT && !text.empty() &&
        ::fstatat(all.get(), folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        luaL_error(L, "save name %s refused: the save area mods_data/%s is %s", text.c_str(), folder.c_str(),
                   S_ISLNK(st.st_mode) ? "a link" : "not a folder");
    return area;
}

// At the mod's first write of the run: its save area as found, and what its scripts made in
// its folder in earlier runs, as the list names them. Paths that are gone leave the list,
// so it never holds more than the quota lets the mod make.
void disk_measure(lua_State* L)
{
    ModRuntime* runtime = mod_runtime_of(L);
    if (runtime->disk_used >= 0)
        return;
    const Fd area(open_save_area(L, std::string(), false));
    int64_t used = area.get() >= 0 ? folder_charge(area.get()) : 0;
    const std::set<std::string> listed = mod_written_files(runtime->folder, script_limits.disk_bytes);
    runtime->written.clear();
    Fd mod(vorl_open_folder(runtime->dir));
    for (const std::string& path : listed) {
        const uint64_t charge = mod.get() >= 0 ? entry_charge(mod.get(), path) : 0;
        const fs::path relative(path);
        if (charge == 0 || relative.is_absolute() ||
            std::find(relative.begin(), relative.end(), "..") != relative.end())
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

// Where the entry `name` of the folder open as `folder` lies in the mod folder open as
// `mod`, every link on the way resolved as the kernel resolved it: what a script made is
// listed there, so a link it replaces later (a write replaces a link, not what it leads
// to) can't hide files it wrote through that link from the next run's count. A place that
// can't be told is refused: it could not be counted.
std::string real_relative(lua_State* L, const std::string& text, int mod, int folder, const std::string& name)
{
    const std::string mod_path = vorl_fd_real_path(mod);
    const std::string folder_path = vorl_fd_real_path(folder);
    const std::string within = vorl_name_in_folder(mod_path, folder_path);
    if (mod_path.empty() || folder_path.empty() || within.empty() || within[0] == '/')
        luaL_error(L, "path %s refused: its place in the mod folder can't be told", text.c_str());
    return within == "." ? name : within + "/" + name;
}

// Charges an entry a script made in its folder (`relative`, as real_relative tells it) and
// lists it, so that later runs count it and the check names it as the script's own.
void disk_note_made(lua_State* L, const std::string& relative, uint64_t charge)
{
    ModRuntime* runtime = mod_runtime_of(L);
    disk_charge(L, 0, charge);
    if (runtime->written.insert(relative).second)
        mod_written_file_note(runtime->folder, relative);
}

constexpr size_t kSaveNameMaxBytes = 255;

// The save-area file of a name: the characters that would name another folder or a
// device are replaced by '_' (so "a/b" and "a_b" are one file). A zero byte would end the
// name early, so that two names were one file; an empty name, "." and ".." name the
// folder itself, and a name past the file system's 255 bytes can't be made: each an
// error, where a false result would look like a full disk.
std::string save_name(lua_State* L, int arg)
{
    size_t length = 0;
    const char* raw = luaL_checklstring(L, arg, &length);
    script_budget_spend(L, length);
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
    return name;
}

[[noreturn]] void save_link_error(lua_State* L, const std::string& name)
{
    luaL_error(L, "save name %s refused: it is a link leading outside the save area", name.c_str());
    __builtin_unreachable();
}

// What one call of a file function is charged before it runs, in instructions: its system
// calls take the time of thousands, and a loop of calls must meet the clock at each one
// (between two counts of the interpreter it could make thousands of them, and a slow disk
// would keep the call far past its limit).
constexpr uint64_t kFileCallCost = 10000;

} // namespace

// vorl.read_file(path)
int vorl_read_file(lua_State* L)
{
    script_budget_spend(L, kFileCallCost);
    return push_mod_file(L);
}

// vorl.write_file(path, data)
int vorl_write_file(lua_State* L)
{
    script_budget_spend(L, kFileCallCost);
    std::string text;
    const std::vector<std::string> parts = path_parts(L, 1, &text);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    script_budget_spend(L, length); // written out by the kernel, on the mod's processor time
    ModFolder folder;
    open_parent(L, text, parts, true, &folder, disk_charge_of(length));
    if (folder.fd.get() < 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    check_link(L, text, folder, parts);
    // Only what the mod's scripts made counts, so a file the mod shipped gives no room back.
    disk_measure(L);
    const std::string listed = real_relative(L, text, folder.mod.get(), folder.fd.get(), parts.back());
    const bool counted = mod_runtime_of(L)->written.count(listed) != 0;
    const uint64_t old = counted ? entry_charge(folder.fd.get(), parts.back()) : 0;
    disk_room_check(L, text, old, disk_charge_of(length));
    const bool written = write_made(L, text, folder.fd.get(), parts.back(), data, length);
    if (written) {
        disk_charge(L, old, 0);
        disk_note_made(L, listed, disk_charge_of(length));
    }
    lua_pushboolean(L, written);
    return 1;
}

// vorl.save(name, data): the whole file, replaced in one step inside the save area (a link
// in its place is replaced, never written through).
int vorl_save(lua_State* L)
{
    script_budget_spend(L, kFileCallCost);
    const std::string name = save_name(L, 1);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    script_budget_spend(L, length);
    const Fd area(open_save_area(L, name, true));
    if (area.get() < 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    if (link_leads_out(area.get(), name, area.get(), name))
        save_link_error(L, name);
    // Every entry of the save area counts, so replacing one gives its room back.
    const uint64_t old = entry_charge(area.get(), name);
    disk_room_check(L, lua_tostring(L, 1), old, disk_charge_of(length));
    const bool written = write_made(L, name, area.get(), name, data, length);
    if (written)
        disk_charge(L, old, disk_charge_of(length));
    lua_pushboolean(L, written);
    return 1;
}

// vorl.load(name): the whole file as a string, or nothing when it can't be read. A file
// that could never become a string of the mod (larger than its scripts' memory) is an error.
int vorl_load(lua_State* L)
{
    script_budget_spend(L, kFileCallCost);
    const std::string name = save_name(L, 1);
    const Fd area(open_save_area(L, name, false));
    if (area.get() < 0)
        return 0;
    const Fd file(vorl_open_beneath(area.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0 && (errno == EXDEV || errno == ELOOP))
        save_link_error(L, name);
    return push_opened_file(L, name, file.get());
}
