// Loading a mod's native plugins: the *.so files of its plugins folder in file-name
// order, before its main.lua runs. A plugin is native code with the user's rights, so only
// a file that really lies in the mod's own plugins folder is loaded: the folder and the
// file are opened beneath the mod folder without following a link, and the loader is
// handed the path the kernel gives that opened file, absolute and free of links (never a
// bare name it would search for, nor a /proc/self/fd name, which the loader would take for
// the library it loaded under that name before). Each is logged with that path.
#include <SDL.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
        mod_log(&runtime, no_init_line(file, fd));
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
