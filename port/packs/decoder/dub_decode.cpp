// The decoder program: stb_vorbis over a stranger's bytes, confined, writing what it
// decodes to the game. A crafted file may crash or hang it; the game loses only this
// process.
#include "port/packs/decoder/dub_decode.h"

#include "port/packs/decoder/dub_sandbox.h"
#include "port/packs/decoder/dub_wire.h"

#include "base/fd_io.h"
#include "base/log.h"

#include <sanitizer/asan_interface.h>
#include <stb/stb_vorbis.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void finish(int code) { _exit(code); }

bool parse_u64(const char* text, uint64_t* out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || text[0] == '-')
        return false;
    *out = v;
    return true;
}

// The first frame to play: the rate times the milliseconds, truncated.
unsigned start_sample(int rate, int64_t start_ms)
{
    const double exact = start_ms <= 0 ? 0.0 : (double)rate * (double)start_ms / 1000.0;
    return exact >= (double)UINT_MAX ? UINT_MAX : (unsigned)exact;
}

bool arguments(int argc, char** argv, uint64_t* file_size, int64_t* start_ms)
{
    uint64_t ms = 0;
    if (argc != 3 || !parse_u64(argv[1], file_size) || !parse_u64(argv[2], &ms) || ms > (uint64_t)INT64_MAX)
        return false;
    *start_ms = (int64_t)ms;
    return true;
}

uint8_t* read_input(uint64_t file_size)
{
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(file_size ? file_size : 1));
    if (!bytes)
        return nullptr;
    if (read_full(STDIN_FILENO, bytes, (size_t)file_size) != (ssize_t)file_size) {
        std::free(bytes);
        return nullptr;
    }
    return bytes;
}

} // namespace

// In a sanitizer's build: a fault report without symbols, since the confinement lets the
// decoder start no symbolizer, and an absurd allocation fails as it does under the
// memory limit of the other builds instead of ending the decoder. The game starts the
// decoder with no environment, so this is the decoder's whole setting; other builds
// never ask for it.
extern "C" const char* __asan_default_options() { return "symbolize=0:allocator_may_return_null=1"; }

void dub_decoder_decode(const uint8_t* bytes, uint64_t size, int64_t start_ms)
{
    DubWireHeader header {};
    std::memcpy(header.magic, kDubWireMagic, sizeof header.magic);
    int error = 0;
    stb_vorbis* v = size > (uint64_t)INT_MAX ? nullptr : stb_vorbis_open_memory(bytes, (int)size, &error, nullptr);
    if (!v) {
        header.error = error ? error : -1;
        finish(write_full(STDOUT_FILENO, &header, sizeof header) ? 0 : 1);
    }
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    header.channels = info.channels;
    header.sample_rate = (int32_t)info.sample_rate;
    header.length = stb_vorbis_stream_length_in_seconds(v);
    if (!write_full(STDOUT_FILENO, &header, sizeof header))
        finish(1);
    const unsigned target = start_sample((int)info.sample_rate, start_ms);
    const unsigned total = stb_vorbis_stream_length_in_samples(v);
    // The decoder refuses a place beyond the end and stays where it was, which would play
    // the dub from its start out of step with the media: there is nothing to play.
    bool ended = total > 0 && target >= total;
    if (!ended && target > 0)
        stb_vorbis_seek(v, target);
    struct {
        int32_t frames;
        float samples[2 * kDubWireBlockFrames];
    } block;
    while (!ended) {
        block.frames = stb_vorbis_get_samples_float_interleaved(v, 2, block.samples, 2 * kDubWireBlockFrames);
        ended = block.frames <= 0;
        if (ended)
            break;
        if (!write_full(STDOUT_FILENO, &block, sizeof block.frames + sizeof(float) * 2 * (size_t)block.frames))
            finish(1);
    }
    const int32_t end = 0;
    finish(write_full(STDOUT_FILENO, &end, sizeof end) ? 0 : 1);
}

const uint8_t* dub_decoder_take_input(int argc, char** argv, uint64_t* file_size, int64_t* start_ms)
{
    if (!arguments(argc, argv, file_size, start_ms))
        finish(kDubDecoderBadArguments);
    std::string why;
    if (!dub_sandbox_enter(*file_size, why)) {
        vorl_log(LogLevel::kError, "dub decoder: %s\n", why.c_str());
        finish(1);
    }
    const uint8_t* bytes = read_input(*file_size);
    if (!bytes)
        finish(kDubDecoderShortFile);
    return bytes;
}

int dub_decoder_main(int argc, char** argv)
{
    uint64_t size = 0;
    int64_t start_ms = 0;
    const uint8_t* bytes = dub_decoder_take_input(argc, argv, &size, &start_ms);
    dub_decoder_decode(bytes, size, start_ms);
}
