// A stand-in for the dub decoder that misbehaves on cue, for the tests of what the game
// does when its decoder dies, hangs or talks nonsense. It takes the real decoder's
// arguments and confinement; a file whose bytes hold "VORLSTUB=" and a word (an Ogg
// comment, say, so that the file is sound) gets that misbehaviour after the header and
// a few blocks of a quiet tone: crash, hang, garbage (a block of an impossible length),
// syscall (opens a network socket, which the confinement forbids), or badheader (a header of no
// channels, in place of the real one). Any other file is decoded as the real decoder does.
#include "port/packs/decoder/dub_decode.h"
#include "port/packs/decoder/dub_wire.h"

#include "base/fd_io.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace {

constexpr int kBlocks = 8;

void put(const void* data, size_t size)
{
    if (!write_full(STDOUT_FILENO, data, size))
        _exit(1);
}

void header(int channels)
{
    DubWireHeader h {};
    std::memcpy(h.magic, kDubWireMagic, sizeof h.magic);
    h.channels = channels;
    h.sample_rate = 44100;
    h.length = 1.0;
    put(&h, sizeof h);
}

void blocks()
{
    static float samples[2 * kDubWireBlockFrames];
    for (int i = 0; i < 2 * kDubWireBlockFrames; i++)
        samples[i] = i % 2 ? -0.25f : 0.25f;
    const int32_t frames = kDubWireBlockFrames;
    for (int b = 0; b < kBlocks; b++) {
        put(&frames, sizeof frames);
        put(samples, sizeof samples);
    }
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t size = 0;
    int64_t start_ms = 0;
    const uint8_t* bytes = dub_decoder_take_input(argc, argv, &size, &start_ms);
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const size_t cue = text.find("VORLSTUB=");
    if (cue == std::string_view::npos)
        dub_decoder_decode(bytes, size, start_ms);
    const std::string_view word = text.substr(cue + 9, 16);
    if (word.starts_with("badheader")) {
        header(0);
        blocks();
        _exit(0);
    }
    header(2);
    blocks();
    if (word.starts_with("crash"))
        *(volatile int*)nullptr = 1;
    if (word.starts_with("hang")) {
        for (;;)
            asm volatile("" ::: "memory");
    }
    if (word.starts_with("garbage")) {
        const int32_t frames = 5000;
        put(&frames, sizeof frames);
    }
    if (word.starts_with("syscall"))
        syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    // Whatever it did, it then says no more and waits to be stopped.
    for (;;)
        asm volatile("" ::: "memory");
}
