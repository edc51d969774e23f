// Fuzz target: the two small texts of a downloaded pack, subtitles/index.txt (which files
// to load, each read as SRT) and pack.txt (the pack's label). Input: the index, a NUL,
// then pack.txt; every listed name is looked up in a pack folder holding one real file.
#include "tests/support/fuzz_target.h"
#include "port/packs/pack_media.h"
#include "port/packs/packs.h"
#include "port/packs/subtitles.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string g_pack;

void put(const std::string& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string templ = (fs::temp_directory_path() / "vorl-fuzz-pack-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        std::abort();
    g_pack = templ;
    std::error_code ec;
    fs::create_directories(g_pack + "/subtitles", ec);
    put(g_pack + "/subtitles/a.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n");
    std::atexit([] {
        std::error_code error;
        fs::remove_all(g_pack, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    put(g_pack + "/subtitles/index.txt", input.substr(0, nul));
    put(g_pack + "/pack.txt", nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    const int loaded = subtitles_load(g_pack.c_str());
    if (loaded < 0 || size_t(loaded) > subtitle_tracks().size())
        __builtin_trap();
    subtitles_free();
    const std::string label = pack_txt_label(g_pack + "/pack.txt", "fallback");
    if (label.empty() || label.size() > 199)
        __builtin_trap();
    return 0;
}
