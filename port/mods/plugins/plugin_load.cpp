// Loading a mod's native plugins: the *.so files of its plugins folder in file-name
// order, before its main.lua runs. A plugin is native code with the user's rights, so only
// a file that really lies in the mod's own plugins folder is loaded: the folder and the
// file are opened beneath the mod folder without following a link, and the loader is
// handed the path the kernel gives that opened file, absolute and free of links (never a
// bare name it would search for, nor a /proc/self/fd name, which the loader would take for
// the library it loaded under that name before). Each is logged with that path.
#include <SDL.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "port/mods/plugins/plugins.h"
#include "base/beneath.h"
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

void load_plugin(ModRuntime& runtime, const std::string& file, int fd)
{
    const std::string path = vorl_fd_real_path(fd);
    void* handle = path.empty() ? nullptr : SDL_LoadObject(path.c_str());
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
    const VorlFd mod(vorl_open_folder(runtime.dir));
    const VorlFd own(mod.get() >= 0 ? vorl_open_beneath(mod.get(), "plugins", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                                    : -1);
    for (const fs::path& path : files) {
        const std::string file = path.filename().string();
        const VorlFd fd(own.get() >= 0 ? vorl_open_beneath(own.get(), file, O_RDONLY | O_NOFOLLOW) : -1);
        if (fd.get() < 0) {
            mod_log(&runtime, "plugin " + file + " not loaded: it lies outside the mod's plugins folder");
            ++runtime.plugins_failed;
            continue;
        }
        load_plugin(runtime, file, fd.get());
    }
}
