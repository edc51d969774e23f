// Every archive entry of the user's discs, and the pictures and models inside the game
// program, written as the very files a mod uses to replace them. Entries are handled one
// at a time (read, convert, write, free), so memory stays at one entry and one picture;
// an entry that can't be read, unpacked or written is passed over and only the count
// shows it.
#include "port/mods/replace/export_originals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "base/byte_order.h"
#include "base/malloced.h"
#include "codec/napk.h"
#include "codec/png_write.h"
#include "codec/tim.h"
#include "game/registry/variable_registry.h"
#include "port/host/guide_path.h"
#include "port/mods/replace/archives.h"
#include "port/mods/common/file_io.h"
#include "port/mods/mods.h"
#include "port/mods/replace/replacements.h"

namespace fs = std::filesystem;

const std::string_view kExportReadme =
    "Every entry of the game's archives, from your own discs, as the files a mod uses.\n"
    "These are the originals to start from; this folder is not a mod and is never loaded.\n"
    "\n"
    "To change one: copy it into your mod with the same folder and number, edit it, and\n"
    "keep only the files you changed, e.g. mods/My Mod/SITEA.BIN/0631.png.\n"
    "\n"
    "PNG  pictures. Keep the width and height; colors are converted for the PS1.\n"
    "WAV  voice clips (VOICE.BIN), 16-bit mono at 7914 Hz; other formats are converted.\n"
    "TXT  text the game reads (plain ASCII).\n"
    "BIN  everything else, unpacked; edit with a hex editor.\n"
    "PROGRAM  pictures and 3D models built into the game program, named after their variable.\n"
    "\n"
    "A replacement can't be bigger than the original.\n";

std::string export_readme()
{
    return std::string(kExportReadme) + "The mod author's guide: " + modding_guide_path() + "\n";
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVoiceRate = 7914;

bool archive_open(const DiscImages& images, const ArchiveInfo& a)
{
    return (a.on_disc1 && images.disc[0]) || (a.on_disc2 && images.disc[1]);
}

// A TIM found at offset 0, 4 or 8 (or exactly at 0 when `at_start`), as a PNG with its
// first palette. False when the bytes hold no such TIM or the file isn't written.
bool write_tim_png(const uint8_t* data, size_t size, bool at_start, const std::string& path)
{
    TimInfo tim {};
    if (!tim_parse(data, size, &tim) || (at_start && tim.header_offset != 0))
        return false;
    Malloced rgba(tim_to_rgba(data, size, &tim, 0));
    return rgba && png_write_file(path.c_str(), rgba.get(), tim.width, tim.height) == 0;
}

// A voice clip's samples behind the 44-byte header of 16-bit mono PCM at 7914 Hz.
Bytes wav_of(const Bytes& pcm)
{
    const uint32_t length = uint32_t(pcm.size() & ~size_t(1));
    Bytes wav(44);
    uint8_t* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    base_write_le32(h + 4, length + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    base_write_le32(h + 16, 16);
    base_write_le16(h + 20, 1);
    base_write_le16(h + 22, 1);
    base_write_le32(h + 24, kVoiceRate);
    base_write_le32(h + 28, kVoiceRate * 2);
    base_write_le16(h + 32, 2);
    base_write_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    base_write_le32(h + 40, length);
    wav.insert(wav.end(), pcm.begin(), pcm.begin() + length);
    return wav;
}

// One entry as its file; true when a file was written whole.
bool export_entry(const DiscImages& images, const ArchiveInfo& archive, int entry, const std::string& folder)
{
    Bytes bytes;
    if (mod_read_archive_entry(images, archive, entry, bytes) != 0 || bytes.empty())
        return false;
    if (napk_is_packed(bytes.data(), bytes.size())) {
        size_t length = 0;
        Malloced unpacked(napk_unpack(bytes.data(), bytes.size(), &length));
        if (!unpacked)
            return false;
        bytes.assign(unpacked.get(), unpacked.get() + length);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%04d", entry);
    const std::string base = folder + "/" + name;
    TimInfo tim {};
    if (tim_parse(bytes.data(), bytes.size(), &tim))
        return write_tim_png(bytes.data(), bytes.size(), false, base + ".png");
    if (std::strcmp(archive.name, "VOICE.BIN") == 0) {
        const Bytes wav = wav_of(bytes);
        return file_write_all(base + ".wav", wav.data(), wav.size());
    }
    const char* ext = mod_looks_like_text(bytes) ? ".txt" : ".bin";
    return file_write_all(base + ext, bytes.data(), bytes.size());
}

bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The pictures and models built into the game program, named after their variables.
int export_program(const DiscImages& images, const std::string& folder)
{
    int written = 0;
    for (int i = 0; i < kGameVariableCount; ++i) {
        const GameVariableRecord& var = g_game_variables[i];
        const std::string name = var.name;
        size_t offset = 0;
        if (var.host || name.size() <= 4 || !game_program_offset(images.program, var.address, 1, &offset))
            continue;
        const uint8_t* at = images.program.file.data() + offset;
        const size_t room = game_program_room(images.program, offset);
        const std::string path = folder + "/" + name;
        if (ends_with(name, "_tim")) {
            written += write_tim_png(at, room, true, path + ".png");
        } else if (ends_with(name, "_tmd") && var.size >= 12 && var.size <= room && base_read_le32(at) == 0x41) {
            written += file_write_all(path + ".tmd", at, var.size);
        }
    }
    return written;
}

void set_progress(std::atomic<float>* progress, float value)
{
    if (progress)
        progress->store(value, std::memory_order_relaxed);
}

} // namespace

int export_entry_total(const DiscImages& images)
{
    int total = 0;
    for (const ArchiveInfo& a : kArchives) {
        if (archive_open(images, a))
            total += int(a.entry_count);
    }
    return total;
}

namespace {

// The export itself: the files written, or -1 with why when nothing can be.
int export_all(const char* disc1_path, const char* disc2_path_or_null, const std::string& out,
               std::atomic<float>* progress, std::string& why)
{
    DiscImages images;
    if (!disc_images_open(images, disc1_path, disc2_path_or_null, why))
        return -1;
    set_progress(progress, 0.f);
    const int total = export_entry_total(images);
    std::error_code ec;
    fs::create_directories(out, ec);
    // Nothing could land in a folder that can't be made or written into: say why at once.
    std::error_code dir_ec;
    const bool is_dir = fs::is_directory(out, dir_ec);
    if (!is_dir || access(out.c_str(), W_OK) != 0) {
        why = "can't write into this folder (" + (ec ? ec.message() : std::strerror(is_dir ? EACCES : ENOTDIR)) + ")";
        return -1;
    }

    int written = 0, visited = 0;
    for (const ArchiveInfo& a : kArchives) {
        if (!archive_open(images, a))
            continue;
        const std::string archive_folder = out + "/" + a.name;
        fs::create_directories(archive_folder, ec);
        for (int i = 0; i < int(a.entry_count); ++i) {
            set_progress(progress, float(visited++) / float(total));
            written += export_entry(images, a, i, archive_folder);
        }
    }
    const std::string program_folder = out + "/PROGRAM";
    fs::create_directories(program_folder, ec);
    written += export_program(images, program_folder);
    const std::string readme = export_readme();
    file_write_all(out + "/README.txt", readme.data(), readme.size());
    set_progress(progress, 1.f);
    return written;
}

} // namespace

// The interface keeps its message buffer: the launcher's job and --export-originals show
// the count or the failure's sentence alike.
int export_originals(const char* disc1_path, const char* disc2_path_or_null, const char* folder,
                     std::atomic<float>* progress, char* msg, size_t msg_size)
{
    std::string why;
    const int written = export_all(disc1_path, disc2_path_or_null, folder, progress, why);
    if (msg && msg_size) {
        const std::string said = written < 0 ? why : std::to_string(written) + " files written";
        std::snprintf(msg, msg_size, "%s", said.c_str());
    }
    return written;
}
