// What a plugin file exports, read from its ELF dynamic symbol table rather than by
// loading it: loading runs the library's constructors, which the mods check must not do.
#include "port/mods/plugins/plugins.h"

#include <elf.h>

#include <cstring>

namespace {

template <typename T> bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T* out)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

// The 32-bit and 64-bit layouts differ only in their types.
template <typename Ehdr, typename Shdr, typename Sym> bool exports(const std::vector<uint8_t>& file, const char* name)
{
    Ehdr eh;
    if (!read_at(file, 0, &eh) || eh.e_shentsize != sizeof(Shdr))
        return false;
    const size_t wanted = std::strlen(name);
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
        Shdr table, strings;
        if (!read_at(file, eh.e_shoff + uint64_t(i) * sizeof(Shdr), &table) || table.sh_type != SHT_DYNSYM ||
            !read_at(file, eh.e_shoff + uint64_t(table.sh_link) * sizeof(Shdr), &strings))
            continue;
        for (uint64_t at = 0; at + sizeof(Sym) <= table.sh_size; at += sizeof(Sym)) {
            Sym sym;
            if (!read_at(file, table.sh_offset + at, &sym))
                break;
            const uint64_t text = uint64_t(strings.sh_offset) + sym.st_name;
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size || text >= file.size() ||
                file.size() - text <= wanted)
                continue;
            if (std::memcmp(file.data() + text, name, wanted + 1) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool plugin_file_exports(const std::vector<uint8_t>& file, const char* name)
{
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
        file[EI_DATA] != ELFDATA2LSB)
        return false;
    if (file[EI_CLASS] == ELFCLASS64)
        return exports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, name);
    if (file[EI_CLASS] == ELFCLASS32)
        return exports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, name);
    return false;
}
