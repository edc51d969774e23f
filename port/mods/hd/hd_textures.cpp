// The table of replacement textures is built once at start from the enabled mods and only
// read afterwards; the renderer asks for each (texture, palette) pair once a run, so a
// lookup here decodes at most one PNG and the dump writes at most one file per pair.
#include "port/mods/hd/hd_textures.h"
#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <tuple>

#include "base/beneath.h"

#include "port/mods/common/file_io.h"
#include "codec/png_read.h"
#include "codec/png_write.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/renderer.h"
#include "port/host/data_dir.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/common/text_case.h"

namespace fs = std::filesystem;

namespace {

std::map<HdTextureKey, ModFilePath> g_table;
bool g_dump = false;
// What the replacements loaded so far decoded to, against hd_textures_max_bytes.
uint64_t g_decoded_bytes = 0;
std::string g_dump_folder;

// One 16-character group as strtoull reads it in base 16; it must take the whole group.
bool hex_group(std::string_view group, uint64_t* value)
{
    const std::string text(group);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 16);
    if (end != text.c_str() + text.size())
        return false;
    *value = n;
    return true;
}

uint32_t rgba_of(uint16_t c)
{
    const uint32_t r = (c & 31u) << 3, g = ((c >> 5) & 31u) << 3, b = ((c >> 10) & 31u) << 3;
    const uint32_t a = c ? 255u : 0u;
    return r | g << 8 | b << 16 | a << 24;
}

uint16_t texel(const HdTextureDesc& d, const uint16_t* row, int i)
{
    if (d.depth == 16)
        return row[i];
    const uint16_t* clut = d.vram + size_t(d.clut_y) * 1024 + size_t(d.clut_x);
    if (d.depth == 8)
        return clut[(row[i / 2] >> (8 * (i % 2))) & 0xFF];
    return clut[(row[i / 4] >> (4 * (i % 4))) & 0xF];
}

// Writes the texture once: anything already of that name, from an earlier run or put
// there by the user, is left alone.
void dump(const HdTextureDesc& desc)
{
    const std::string path = g_dump_folder + "/" + hd_texture_dump_name(desc);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() != fs::file_type::not_found && !(ec && st.type() == fs::file_type::none))
        return;
    const std::vector<uint8_t> rgba = hd_texture_rgba(desc);
    png_write_file(path.c_str(), rgba.data(), desc.width_texels, desc.h);
}

// The texture file's bytes when its picture is within the size bounds, judged from the
// header before inflating (a small file can claim a picture of gigabytes), with the
// pictures loaded before it decoding to `decoded_before` bytes; false with the reason.
bool read_texture(const ModFilePath& path, uint64_t decoded_before, std::vector<uint8_t>& file, std::string& why)
{
    if (!file_read_all(path, kHdTextureFileMaxSize, file, why))
        return false;
    int w = 0, h = 0;
    return !png_dimensions(file.data(), file.size(), &w, &h) || hd_texture_size_ok(w, h, decoded_before, why);
}

// Whether the file can be drawn, judged as drawing it would judge it (the size bounds, then
// the whole image data inflated, without keeping the picture): the start and the mods
// check give one verdict, and a picture that would fail when drawn is named at start
// instead of replacing an earlier mod's.
bool texture_usable(const ModFilePath& path, std::string& why)
{
    std::vector<uint8_t> file;
    if (!read_texture(path, 0, file, why))
        return false;
    char message[128] = "";
    if (!png_check(file.data(), file.size(), message, sizeof message)) {
        why = message;
        return false;
    }
    return true;
}

// A file as the system knows it, whatever names it: its device and inode, and its size
// and change time, so that a file rewritten since is a new one.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, int64_t>;

// The file a mod's path leads to, as the readers open it (beneath the mod's folder).
std::optional<FileIdentity> identity_of(const ModFilePath& path)
{
    const VorlFd folder(vorl_open_folder(path.folder));
    const VorlFd file(folder.get() < 0 ? -1 : vorl_open_beneath(folder.get(), path.relative, O_PATH));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return std::nullopt;
    return FileIdentity {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// What the start has judged: each file once, however many names lead to it, and no more
// bytes read than the start's bound.
struct StartJudge {
    std::map<FileIdentity, std::string> verdicts; // empty: usable; else why not
    uint64_t read = 0;
    size_t unchecked = 0;

    // Whether the texture file may go into the table; `why` when it may not.
    bool usable(const ModFilePath& path, std::string& why)
    {
        const std::optional<FileIdentity> id = identity_of(path);
        if (!id)
            return texture_usable(path, why); // says why it can't be opened
        if (const auto known = verdicts.find(*id); known != verdicts.end()) {
            why = known->second;
            return why.empty();
        }
        const uint64_t size = uint64_t(std::get<2>(*id));
        if (size > hd_textures_start_read_max - std::min(read, hd_textures_start_read_max)) {
            // Past the start's reading: judged when the game first draws it, as every
            // picture is decoded then.
            unchecked++;
            verdicts[*id] = std::string();
            return true;
        }
        read += size;
        const bool ok = texture_usable(path, why);
        verdicts[*id] = ok ? std::string() : why;
        return ok;
    }
};

// Every enabled mod's texture files, later mods replacing earlier ones key by key.
void scan(const char* mods)
{
    g_table.clear();
    StartJudge judge;
    const std::string dir = mods_dir();
    for (const Mod& mod : mods_list(mods)) {
        if (!mod.enabled)
            continue;
        for (const std::string& relative : mod.texture_files) {
            HdTextureKey key;
            if (!hd_texture_key_parse(fs::path(relative).filename().string(), &key))
                continue;
            const ModFilePath path {dir + "/" + mod.folder, relative};
            std::string why;
            if (judge.usable(path, why))
                g_table[key] = path;
            else
                vorl_say(stdout, "[mods] texture %s: %s\n", path.full().c_str(), why.c_str());
        }
    }
    if (judge.unchecked > 0)
        vorl_say(stdout,
                 "[mods] %zu HD texture files not checked at start (it reads at most %llu MiB of them); each is "
                 "checked when first drawn\n",
                 judge.unchecked, (unsigned long long)(hd_textures_start_read_max >> 20));
}

// The replacement's pixels, or null with the reason.
uint8_t* load_replacement(const ModFilePath& path, int* width, int* height, std::string& why)
{
    std::vector<uint8_t> file;
    if (!read_texture(path, g_decoded_bytes, file, why))
        return nullptr;
    char message[128] = "";
    uint8_t* rgba = png_decode(file.data(), file.size(), width, height, message, sizeof message);
    if (!rgba)
        why = message;
    return rgba;
}

} // namespace

uint64_t hd_textures_max_bytes = kHdTexturesMaxBytes;
uint64_t hd_textures_start_read_max = kHdTexturesStartReadMax;

bool hd_texture_key_parse(std::string_view file_name, HdTextureKey* key)
{
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || str_lower(file_name.substr(dot)) != ".png")
        return false;
    const std::string_view stem = file_name.substr(0, dot);
    HdTextureKey k;
    if (stem.size() == 16) {
        if (!hex_group(stem, &k.texture))
            return false;
    } else if (stem.size() == 33 && stem[16] == '-') {
        if (!hex_group(stem.substr(0, 16), &k.texture) || !hex_group(stem.substr(17), &k.palette))
            return false;
    } else {
        return false;
    }
    *key = k;
    return true;
}

std::string hd_texture_dump_name(const HdTextureDesc& desc)
{
    char name[64];
    if (desc.depth == 16)
        std::snprintf(name, sizeof name, "%016llx.png", (unsigned long long)desc.texture_hash);
    else
        std::snprintf(name, sizeof name, "%016llx-%016llx.png", (unsigned long long)desc.texture_hash,
                      (unsigned long long)desc.palette_hash);
    return name;
}

std::vector<uint8_t> hd_texture_rgba(const HdTextureDesc& desc)
{
    std::vector<uint8_t> out(size_t(desc.width_texels) * size_t(desc.h) * 4, 0);
    uint8_t* p = out.data();
    for (int r = 0; r < desc.h; ++r) {
        const uint16_t* row = desc.vram + size_t(desc.y + r) * 1024 + size_t(desc.x);
        for (int i = 0; i < desc.width_texels; ++i, p += 4) {
            const uint32_t c = rgba_of(texel(desc, row, i));
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = uint8_t(c >> 24);
        }
    }
    return out;
}

namespace {

const ModFilePath* find_replacement(uint64_t texture_hash, uint64_t palette_hash)
{
    auto it = g_table.find({texture_hash, palette_hash});
    if (it == g_table.end())
        it = g_table.find({texture_hash, 0});
    return it == g_table.end() ? nullptr : &it->second;
}

} // namespace

std::string hd_texture_find(uint64_t texture_hash, uint64_t palette_hash)
{
    const ModFilePath* found = find_replacement(texture_hash, palette_hash);
    return found ? found->full() : std::string();
}

size_t hd_texture_count() { return g_table.size(); }

void hd_textures_init(const char* mods, int dump)
{
    scan(mods);
    g_decoded_bytes = 0;
    g_dump = dump != 0;
    g_dump_folder.clear();
    if (g_dump) {
        g_dump_folder = std::string(data_dir()) + "texture_dump";
        std::error_code ec;
        fs::create_directories(g_dump_folder, ec);
        vorl_say(stdout, "[mods] saving the game's textures to %s\n", g_dump_folder.c_str());
    }
    if (g_table.empty() && !g_dump)
        return;
    vorl_hd_set_callback(hd_texture_callback);
    if (!g_table.empty())
        vorl_say(stdout, "[mods] %zu HD textures available\n", g_table.size());
}

ModStatus hd_texture_file_check(const ModFilePath& path, std::string& why)
{
    HdTextureKey key;
    if (!hd_texture_key_parse(fs::path(path.relative).filename().string(), &key)) {
        why = "not named after a texture's hash (0123456789abcdef.png or 0123456789abcdef-fedcba9876543210.png); "
               "never drawn";
        return kModNote;
    }
    // A file decodes once however many names lead to it (hard links, several mods); the
    // launcher's check may run on a worker while another reads the verdicts.
    static std::mutex lock;
    static std::map<FileIdentity, std::string> decoded;
    const std::optional<FileIdentity> id = identity_of(path);
    if (id) {
        const std::lock_guard<std::mutex> hold(lock);
        if (const auto known = decoded.find(*id); known != decoded.end()) {
            why = known->second;
            return why.empty() ? kModOk : kModError;
        }
    }
    const bool usable = texture_usable(path, why);
    if (id) {
        const std::lock_guard<std::mutex> hold(lock);
        decoded[*id] = usable ? std::string() : why;
    }
    return usable ? kModOk : kModError;
}

bool hd_texture_size_ok(int width, int height, uint64_t decoded_before, std::string& why)
{
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    char text[128];
    if (width > kHdTextureMaxSide || height > kHdTextureMaxSide) {
        std::snprintf(text, sizeof text, "%dx%d is larger than %d pixels a side", width, height, kHdTextureMaxSide);
    } else if (bytes > kHdTextureMaxBytes) {
        std::snprintf(text, sizeof text, "%dx%d is more than %llu MiB decoded", width, height,
                      (unsigned long long)(kHdTextureMaxBytes >> 20));
    } else if (decoded_before + bytes > hd_textures_max_bytes) {
        std::snprintf(text, sizeof text, "the HD textures so far already take %llu of at most %llu MiB",
                      (unsigned long long)(decoded_before >> 20), (unsigned long long)(hd_textures_max_bytes >> 20));
    } else {
        return true;
    }
    why = text;
    return false;
}

unsigned hd_texture_callback(const HdTextureDesc* desc)
{
    if (g_dump)
        dump(*desc);
    const ModFilePath* path = find_replacement(desc->texture_hash, desc->palette_hash);
    if (!path)
        return 0;
    int w = 0, h = 0;
    std::string why;
    uint8_t* rgba = load_replacement(*path, &w, &h, why);
    if (!rgba) {
        vorl_say(stdout, "[mods] texture %s: %s\n", path->full().c_str(), why.c_str());
        return 0;
    }
    g_decoded_bytes += uint64_t(w) * uint64_t(h) * 4;
    const unsigned texture = GR_CreateHDTexture(w, h, rgba);
    std::free(rgba);
    return texture;
}
