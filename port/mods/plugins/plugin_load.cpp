// Loading a mod's native plugins: the *.so files of its plugins folder in file-name
// order, before its main.lua runs. A plugin is native code with the user's rights, so only
// a file that really lies in the mod's own plugins folder is loaded, by its resolved
// absolute path (never a bare name the loader would search for), and each is logged with
// that path.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "port/mods/plugins/plugins.h"
#include "base/data_file.h"
#include "port/mods/scripts/script_runtime.h"

namespace {

namespace fs = std::filesystem;

// The regular files (links to them included) named *.so in folder, in path order.
std::vector<fs::path> plugin_files(const fs::path& folder)
{
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".so" && it->is_regular_file(type_ec))
            paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void load_plugin(ModRuntime& runtime, const std::string& file, const std::string& path)
{
    void* handle = SDL_LoadObject(path.c_str());
    if (handle == nullptr) {
        mod_log(&runtime, "can't load plugin " + file + ": " + SDL_GetError());
        ++runtime.plugins_failed;
        return;
    }
    auto init = reinterpret_cast<VorlModInit>(SDL_LoadFunction(handle, "vorl_mod_init"));
    if (init == nullptr) {
        mod_log(&runtime, file + " has no vorl_mod_init");
        SDL_UnloadObject(handle);
        ++runtime.plugins_failed;
        return;
    }
    // A failed plugin stays loaded: whatever it registered before failing may point into it.
    if (init(plugin_api_new(&runtime)) != 0) {
        mod_log(&runtime, file + ": vorl_mod_init failed");
        ++runtime.plugins_failed;
        return;
    }
    runtime.plugin_handles.push_back(handle);
    if (auto quit = reinterpret_cast<VorlModQuit>(SDL_LoadFunction(handle, "vorl_mod_quit")))
        runtime.plugin_quit_functions.push_back(quit);
    mod_log(&runtime, "plugin " + file + " loaded from " + path);
}

} // namespace

void mod_load_plugins(ModRuntime& runtime)
{
    const fs::path folder = fs::path(runtime.dir) / "plugins";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    const std::vector<fs::path> files = plugin_files(folder);
    if (files.empty())
        return;
    // Where the plugins must really lie: the plugins folder inside the mod's real folder,
    // so neither the folder nor a file in it may be a link that leads elsewhere.
    const std::string own_folder = vorl_real_path(runtime.dir.c_str()) + "/plugins";
    for (const fs::path& path : files) {
        const std::string file = path.filename().string();
        const std::string real = vorl_real_path(path.c_str());
        if (real.empty() || fs::path(real).parent_path() != own_folder) {
            mod_log(&runtime, "plugin " + file + " not loaded: it lies outside the mod's plugins folder");
            ++runtime.plugins_failed;
            continue;
        }
        load_plugin(runtime, file, real);
    }
}
