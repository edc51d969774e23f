// Loading a mod's native plugins: the *.so files of its plugins folder in file-name
// order, before its main.lua runs, as mod_plugins_pick judges them. The loader is handed
// the very file judged, through its descriptor (/proc/self/fd/N), never a name another
// file could take meanwhile; that descriptor stays open while the process lives, so no
// later plugin opens under the same name, which the loader would take for the library it
// loaded before. Each is logged with the path the kernel gives the file.
#include <SDL.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "port/mods/plugins/plugins.h"
#include "base/beneath.h"
#include "base/data_file.h"
#include "port/mods/scripts/script_runtime.h"

namespace {

template <class T> bool read_at(int fd, uint64_t offset, T* out, size_t count = 1)
{
    const size_t size = sizeof(T) * count;
    return offset < uint64_t(INT64_MAX) && ::pread(fd, out, size, off_t(offset)) == ssize_t(size);
}

// The functions the plugin exports whose names mention vorl_mod (a near miss of the start
// function, or one whose C++ name was mangled), read from the file's dynamic symbols: a
// plugin the loader takes but that lacks vorl_mod_init is told what it has instead.
std::vector<std::string> vorl_exports(int fd)
{
    constexpr uint64_t kMostNames = 1 << 20;
    std::vector<std::string> found;
    Elf64_Ehdr header {};
    if (!read_at(fd, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum > 4096)
        return found;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (sections.empty() || !read_at(fd, header.e_shoff, sections.data(), sections.size()))
        return found;
    for (const Elf64_Shdr& symbols : sections) {
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& names = sections[symbols.sh_link];
        if (names.sh_size > kMostNames || symbols.sh_size / sizeof(Elf64_Sym) > kMostNames)
            return found;
        std::string text(names.sh_size, '\0');
        std::vector<Elf64_Sym> entries(symbols.sh_size / sizeof(Elf64_Sym));
        if (!read_at(fd, names.sh_offset, text.data(), text.size()) ||
            !read_at(fd, symbols.sh_offset, entries.data(), entries.size()))
            return found;
        for (const Elf64_Sym& sym : entries) {
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_name >= text.size())
                continue;
            const std::string name = text.c_str() + sym.st_name;
            if (name.find("vorl_mod") != std::string::npos && found.size() < 8)
                found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string no_init_line(const std::string& file, int fd)
{
    std::string line = file + " has no vorl_mod_init";
    const std::vector<std::string> names = vorl_exports(fd);
    if (names.empty())
        return line;
    line += " (it exports ";
    for (size_t i = 0; i < names.size(); ++i)
        line += (i ? ", " : "") + names[i];
    return line + "; the start function is named exactly vorl_mod_init, declared extern \"C\")";
}

// The descriptors the loaded plugins were opened through: their names stay taken.
std::vector<VorlFd>& plugin_descriptors()
{
    static std::vector<VorlFd> kept;
    return kept;
}

void load_plugin(ModRuntime& runtime, const std::string& file, VorlFd fd)
{
    const std::string path = vorl_fd_real_path(fd.get());
    const std::string through = "/proc/self/fd/" + std::to_string(fd.get());
    void* handle = SDL_LoadObject(through.c_str());
    if (handle == nullptr) {
        mod_log(&runtime, "can't load plugin " + file + ": " + SDL_GetError());
        ++runtime.plugins_failed;
        return;
    }
    const int opened = fd.get();
    plugin_descriptors().push_back(std::move(fd));
    auto init = reinterpret_cast<VorlModInit>(SDL_LoadFunction(handle, "vorl_mod_init"));
    if (init == nullptr) {
        mod_log(&runtime, no_init_line(file, opened));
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
    ModPlugins picked = mod_plugins_pick(runtime.dir, runtime.folder_id);
    if (!picked.folder_refused.empty()) {
        mod_log(&runtime, "plugins not loaded: " + picked.folder_refused);
        ++runtime.plugins_failed;
        return;
    }
    for (PluginPick& pick : picked.files) {
        if (!pick.refused.empty()) {
            mod_log(&runtime, "plugin " + pick.file + " not loaded: " + pick.refused);
            ++runtime.plugins_failed;
            continue;
        }
        load_plugin(runtime, pick.file, std::move(pick.fd));
    }
}
