// The mods check and the report of `vorl --check-mods`.
#include "port/mods/apply/mods_check.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "base/data_file.h"
#include "base/log.h"
#include "port/mods/apply/mod_judge.h"
#include "port/mods/data/data_files.h"
#include "port/mods/hd/hd_textures.h"
#include "port/mods/plugins/plugins.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/replace/replacements.h"
#include "port/mods/scripts/script_runtime.h"
#include "port/mods/common/text_case.h"

#include <lua.hpp>

namespace {

using Holder = std::pair<size_t, size_t>; // (mod, file)

// Judges one file as the start would; the target it takes the place of, or empty. A
// data file is judged in load order on what the data files before it changed, as the
// start applies them; a switched-off mod's changes are left out of what follows.
std::string check_file(const DiscImages& images, DataFileOrder& data, bool enabled, ModFile& file,
                       const ModFilePath& full)
{
    if (file.kind == ModFileKind::Data) {
        file.status = data.next(full, enabled, file.message);
        return {};
    }
    ModJudgement judged;
    file.status = mod_judge_file(images, file, full, judged, file.message);
    if (file.kind == ModFileKind::ProgramFile && judged.address != 0)
        file.address = judged.address;
    return judged.target;
}

void recount(Mod& mod)
{
    mod.problem_count = 0;
    mod.note_count = 0;
    for (const ModFile& f : mod.files) {
        mod.problem_count += f.status == kModError;
        mod.note_count += f.status == kModNote;
    }
}

// Every line feed of a message followed by nine spaces, so continuation lines stand
// under the first; any other control byte (a mod's text may carry one) escaped.
std::string indented(const std::string& message)
{
    std::string out;
    for (char c : text_shown_lines(message)) {
        out += c;
        if (c == '\n')
            out += "         ";
    }
    return out;
}

// Lua names the chunk by its full path (its end only, when long): the report names the
// file by its path in the mod, so only "line N: ..." is kept of Lua's own text.
std::string script_error(const std::string& path, const char* lua_message)
{
    const std::string text = lua_message ? lua_message : "can't be read";
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1) + ":";
    const size_t at = text.find(name);
    if (at == std::string::npos)
        return text;
    const size_t digits = at + name.size();
    const size_t line_end = text.find_first_not_of("0123456789", digits);
    if (line_end == digits || line_end == std::string::npos || text.compare(line_end, 2, ": ") != 0)
        return text;
    return "line " + text.substr(digits, line_end - digits) + text.substr(line_end);
}

// Every Lua file of the mod is compiled, never run, so a syntax error shows here with its
// file and line instead of only when the game starts. Files that compile are not listed;
// those the check had no time left for (or was stopped before) are, as not compiled.
void check_scripts(Mod& mod, const std::string& folder, const CompileBound& bound)
{
    if (mod.lua_files.empty())
        return;
    lua_State* L = luaL_newstate();
    if (!L)
        return;
    for (const std::string& path : mod.lua_files) {
        ModFile file;
        file.path = path;
        file.kind = ModFileKind::Script;
        file.status = kModError;
        if (bound.stop != nullptr && bound.stop->load())
            file.message = "not checked: the check was stopped";
        else if (std::chrono::steady_clock::now() >= bound.end)
            file.message = script_check_out_of_time();
        else if (script_load_text_file(L, folder, folder + "/" + path, &bound) != LUA_OK)
            file.message = script_error(path, lua_tostring(L, -1));
        else
            file.status = kModOk;
        if (file.status != kModOk)
            mod.files.push_back(file);
        lua_settop(L, 0);
    }
    lua_close(L);
}

// HD textures are decoded as the start would, so a damaged or oversized one shows here;
// only those with something to say are listed.
void check_textures(Mod& mod, const std::string& folder)
{
    for (const std::string& path : mod.texture_files) {
        ModFile file;
        file.status = hd_texture_file_check({folder, path}, file.message);
        if (file.status == kModOk)
            continue;
        file.path = path;
        file.kind = ModFileKind::Texture;
        mod.files.push_back(file);
    }
}

// A plugin file bigger than this is no plugin a mod ships.
constexpr size_t kPluginFileMaxSize = size_t(256) << 20;

// A plugin judged as the start judges it (mod_plugins_pick), so that the check lists
// exactly what the start loads. The loader maps a plugin as a shared library and then
// calls its vorl_mod_init; a file that isn't one (a text file named .so), or one without
// that function, would only fail there, so the check says it now. The file is read from
// the descriptor judged, never loaded: loading runs its code.
void check_plugin(Mod& mod, PluginPick& pick)
{
    ModFile file;
    file.path = "plugins/" + pick.file;
    file.kind = ModFileKind::Plugin;
    file.status = kModError;
    std::string text;
    VorlDataFileStatus status = kDataFileUnreadable;
    if (!pick.refused.empty())
        file.message = pick.refused + "; it will not be loaded";
    else if ((status = vorl_read_data_file_fd(pick.fd.release(), kPluginFileMaxSize, &text)) != kDataFileRead)
        file.message = vorl_data_file_problem(status, kPluginFileMaxSize) + "; it will not be loaded";
    else if (text.size() < 4 || std::memcmp(text.data(), "\x7F" "ELF", 4) != 0)
        file.message = "not a shared library (no ELF header); it will not be loaded";
    else if (!plugin_file_exports(std::vector<uint8_t>(text.begin(), text.end()), "vorl_mod_init"))
        file.message = "has no vorl_mod_init; it will not be loaded";
    else {
        mod.plugin_files.push_back(file.path);
        return;
    }
    mod.files.push_back(file);
}

void check_plugins(Mod& mod, const std::string& folder)
{
    ModPlugins picked = mod_plugins_pick(folder, mod.folder_id);
    mod.plugin_files.clear();
    if (!picked.folder_refused.empty()) {
        ModFile file;
        file.path = "plugins";
        file.kind = ModFileKind::Plugin;
        file.status = kModError;
        file.message = picked.folder_refused;
        mod.files.push_back(file);
    }
    for (PluginPick& pick : picked.files)
        check_plugin(mod, pick);
}

bool file_listed(const Mod& mod, ModFileKind kind, const std::string& path)
{
    for (const ModFile& f : mod.files) {
        if (f.kind == kind && f.path == path)
            return true;
    }
    return false;
}

// What the check doesn't judge as a file is still named: scripts that compile, plugins,
// the HD textures, and what will not be loaded.
void report_code_and_textures(const Mod& mod)
{
    for (const std::string& path : mod.lua_files) {
        if (!file_listed(mod, ModFileKind::Script, path))
            vorl_say(stdout, "  %-6s %s: %s\n", "ok", text_shown(path).c_str(),
                        mod.has_main_lua ? "compiles" : "compiles, but no main.lua runs it");
    }
    for (const std::string& path : mod.plugin_files) {
        if (!file_listed(mod, ModFileKind::Plugin, path))
            vorl_say(stdout, "  plugin %s: native code, loaded before main.lua\n", text_shown(path).c_str());
    }
    for (const ModNote& note : mod.notes)
        vorl_say(stdout, "  %-6s %s: %s\n", "note", text_shown(note.path).c_str(), indented(note.message).c_str());
    if (mod.folder_link)
        vorl_say(stdout, "  %-6s the mod's folder is a link to %s; its files are read there\n", "note",
                    text_shown(mod.folder_target).c_str());
    for (const std::string& path : mod.links_out)
        vorl_say(stdout, "  %-6s %s: %s; passed over\n", "note", text_shown(path).c_str(), kModFileOutsideMessage);
    // Only the textures that will be drawn: the ones listed above with a note or an error
    // are not.
    int usable = mod.texture_count;
    for (const ModFile& f : mod.files)
        usable -= f.kind == ModFileKind::Texture;
    if (usable > 0)
        vorl_say(stdout, "  %-6s textures: %d HD texture%s\n", "ok", usable, usable == 1 ? "" : "s");
}

} // namespace

void mods_check(std::vector<Mod>& mods, const char* disc1_path, const char* disc2_path_or_null,
                const std::atomic<bool>* stop)
{
    const CompileBound scripts {std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(script_limits.check_seconds)),
                                stop};
    DiscImages images;
    std::string why_not_opened;
    const bool opened = disc_images_open(images, disc1_path, disc2_path_or_null, why_not_opened);
    const std::string dir = mods_dir_path();
    std::map<std::string, Holder> claims;
    DataFileOrder data(0, &images.program);
    for (size_t m = 0; m < mods.size(); ++m) {
        Mod& mod = mods[m];
        for (size_t i = 0; i < mod.files.size(); ++i) {
            ModFile& file = mod.files[i];
            if (file.status == kModError)
                continue;
            if (!opened) {
                file.status = kModError;
                file.message = why_not_opened;
                continue;
            }
            const std::string target =
                check_file(images, data, mod.enabled, file, {dir + "/" + mod.folder, file.path});
            if (target.empty() || !mod.enabled)
                continue;
            const auto held = claims.find(target);
            if (held != claims.end()) {
                ModFile& earlier = mods[held->second.first].files[held->second.second];
                if (earlier.status == kModOk)
                    earlier.status = kModNote;
                earlier.message = "replaced by " + mod.name + " (later in the list)";
            }
            claims[target] = {m, i};
        }
        check_scripts(mod, dir + "/" + mod.folder, scripts);
        check_plugins(mod, dir + "/" + mod.folder);
        check_textures(mod, dir + "/" + mod.folder);
    }
    for (Mod& mod : mods)
        recount(mod);
    disc_images_close(images);
}

int mods_check_report(const char* mods, const char* disc1_path, const char* disc2_path_or_null)
{
    std::vector<Mod> list = mods_list(mods);
    mods_check(list, disc1_path, disc2_path_or_null);
    vorl_say(stdout, "mods folder: %s\n", mods_dir_path().c_str());
    for (const std::string& note : mods_folder_notes(mods))
        vorl_say(stdout, "note   %s\n", note.c_str());
    if (list.empty()) {
        vorl_say(stdout, "no mods installed\n");
        return 0;
    }
    int problems = 0;
    for (const Mod& mod : list) {
        vorl_say(stdout, "\n%s %s%s%s (%s)\n", mod.enabled ? "[on] " : "[off]", text_shown(mod.name).c_str(),
                    mod.version.empty() ? "" : " ", text_shown(mod.version).c_str(), text_shown(mod.folder).c_str());
        for (const ModFile& f : mod.files) {
            const char* verdict = f.status == kModOk ? "ok" : f.status == kModNote ? "note" : "ERROR";
            vorl_say(stdout, "  %-6s %s%s%s\n", verdict, text_shown(f.path).c_str(), f.message.empty() ? "" : ": ",
                        indented(f.message).c_str());
        }
        report_code_and_textures(mod);
        for (const std::string& name : mod.written)
            vorl_say(stdout, "  written %s (by the mod's script)\n", text_shown(name).c_str());
        // A script may keep files of its own beside it (vorl.write_file): they are not
        // replacements, and nothing is wrong with them.
        for (const std::string& name : mod.ignored) {
            const std::string meant = mod_near_name(name);
            vorl_say(stdout, "  ignored %s (%s%s%s)\n", text_shown(name).c_str(),
                        mod.lua_files.empty() ? "not a replacement file"
                                              : "not a replacement file; the mod's scripts may use it",
                        meant.empty() ? "" : "; did you mean ", meant.empty() ? "" : (text_shown(meant) + "?").c_str());
        }
        if (mod.enabled)
            problems += mod.problem_count;
    }
    return problems > 0 ? 1 : 0;
}
