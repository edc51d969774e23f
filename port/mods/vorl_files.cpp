// Files for scripts: the mod's own folder (vorl.read_file, vorl.write_file) and its save
// area under the data folder (vorl.save, vorl.load). Mods are downloaded code, so a path
// never leads out of the mod's folder: absolute paths, ".." and links that lead out are
// refused. Writes replace a file whole, never leaving a part of it.
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/data_file.h"
#include "port/host/data_dir.h"
#include "port/mods/file_io.h"
#include "port/mods/script_runtime.h"
#include "port/mods/vorl_functions.h"

namespace {

namespace fs = std::filesystem;

bool lies_in(const std::string& real, const std::string& folder)
{
    return !folder.empty() && real.compare(0, folder.size(), folder) == 0 &&
        (real.size() == folder.size() || real[folder.size()] == '/');
}

// Whether what path names, as far as it exists, lies in folder once its links are
// resolved: the file itself when it is there, else its nearest existing folder (whatever
// is created below that is made inside it). A broken link counts as leading out.
bool resolves_inside(fs::path path, const std::string& folder_real)
{
    std::error_code ec;
    while (path.has_relative_path() && !fs::exists(fs::symlink_status(path, ec)))
        path = path.parent_path();
    return lies_in(file_real_path(path), folder_real);
}

// The mod file path of a script's path: the mod folder joined with it. A Lua error for a
// path that is absolute, climbs with "..", or leads out through a link.
std::string mod_file_path(lua_State* L, int arg)
{
    size_t length = 0;
    const char* raw = luaL_checklstring(L, arg, &length);
    const std::string text(raw, length);
    const fs::path relative(text);
    bool climbs = false;
    for (const fs::path& part : relative)
        climbs = climbs || part == "..";
    if (text.empty() || text.find('\0') != std::string::npos || relative.is_absolute() || climbs)
        luaL_error(L, "path %s refused: mod files stay inside the mod folder", raw);
    const std::string& dir = mod_runtime_of(L)->dir;
    const fs::path full = fs::path(dir) / relative;
    if (!resolves_inside(full, file_real_path(dir)))
        luaL_error(L, "path %s refused: it leads outside the mod folder", raw);
    return full.string();
}

// The save-area file of a name: the characters that would name another folder or a
// device are replaced by '_'.
std::string save_path(lua_State* L, int arg)
{
    std::string name = luaL_checkstring(L, arg);
    for (char& c : name)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    return (fs::path(data_dir()) / "mods_data" / mod_runtime_of(L)->folder / name).string();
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
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec); // a failure shows in the write
    lua_pushboolean(L, file_write_all(path, data, length));
    return 1;
}

} // namespace

// vorl.read_file(path)
int vorl_read_file(lua_State* L) { return push_file(L, mod_file_path(L, 1)); }

// vorl.write_file(path, data)
int vorl_write_file(lua_State* L)
{
    const std::string path = mod_file_path(L, 1);
    return write_whole_file(L, path);
}

// vorl.save(name, data)
int vorl_save(lua_State* L)
{
    const std::string path = save_path(L, 1);
    return write_whole_file(L, path);
}

// vorl.load(name)
int vorl_load(lua_State* L) { return push_file(L, save_path(L, 1)); }
