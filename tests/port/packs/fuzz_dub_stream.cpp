// Fuzz target: a voice pack's dub file played as the game plays it. The input is written
// as the pack's file for an XA channel; the player opens it when that media starts, at a
// millisecond the input picks, and the audio thread's callback reads it to its end (or its
// failure), then the media ends. Every input either plays or is refused, or its decoder
// fails and the dub stops; the decoder is its own process, so a crafted file that breaks
// stb_vorbis breaks that process, and a sanitizer report here is a fault of the game's.
// Input: a first byte (bit 0: make every whole page's checksum right, so that mutations
// get past the page check to the decoder; the other bits times 20: the start in
// milliseconds), then the file. The seeds are tones with a few bytes changed, made at
// build time (make_dub_seeds.py).
#include "tests/support/fuzz_target.h"
#include "port/packs/dub_process.h"
#include "port/packs/dubs.h"
#include "port/packs/pack_media.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "VORL13.XA.ch28";
std::string g_pack, g_file;

uint32_t ogg_crc(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= uint32_t(bytes[i]) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Writes the right checksum into every whole page.
void seal_pages(std::vector<uint8_t>& file)
{
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
        const size_t segments = file[at + 26];
        if (at + 27 + segments > file.size())
            return;
        size_t body = 0;
        for (size_t i = 0; i < segments; i++)
            body += file[at + 27 + i];
        const size_t length = 27 + segments + body;
        if (at + length > file.size())
            return;
        std::memset(&file[at + 22], 0, 4);
        const uint32_t crc = ogg_crc(&file[at], length);
        for (int i = 0; i < 4; i++)
            file[at + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
        at += length;
    }
}

bool put(const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string templ = (fs::temp_directory_path() / "vorl-fuzz-dub-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        std::abort();
    g_pack = templ;
    g_file = g_pack + "/" + kKey + ".ogg";
    std::atexit([] {
        std::error_code error;
        fs::remove_all(g_pack, error);
    });
    dub_decoder_use(VORL_DUB_DECODER);
    // The player's lines for every input would bury the fuzzer's own.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_WARN);
    if (!put({}))
        std::abort();
    dubs_load(g_pack.c_str());
    if (!dubs_has(kKey))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1)
        seal_pages(file);
    if (!put(file))
        return 0;
    dub_update(kKey, int64_t(data[0] >> 1) * 20);
    int16_t frames[2 * 1024];
    // A bounded number of reads: a stream that never ends must not stall the run.
    for (int i = 0; i < 4096 && dub_audio_callback(frames, 1024, nullptr) == 1024; ++i) {
    }
    dub_update(kKey, 1); // the next frame: a failed decoder is reaped here
    dub_update(nullptr, 0);
    return 0;
}
