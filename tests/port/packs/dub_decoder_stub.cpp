// A stand-in for the dub decoder that misbehaves on cue, for the tests of what the game
// does when its decoder dies, hangs or talks nonsense. It takes the real decoder's
// arguments and confinement; a file whose bytes hold "VORLSTUB=" and a word (an Ogg
// comment, say, so that the file is sound) gets that misbehaviour after the header and
// a few blocks of a quiet tone: crash, hang, garbage (a block of an impossible length),
// negative (a block of -1 frames), oversize (a block one frame longer than a block may
// be, its frames sent), trickle (the next block a byte every 100 ms), syscall (opens a
// network socket, which the confinement forbids), exec-mmap and exec-mprotect (maps
// memory executable, which it forbids too, then ends as a sound decoder does), slowblock
// (the next block's count after a second, its frames a second later, then a block and the
// end). Or in place of the real header: badheader (no channels), fastrate (one hertz past
// the highest rate), toprate (the highest rate, then the blocks and their end), slowstart
// (the header after a second, the blocks a second later, then the end). And stderr writes a
// line on its standard error before its header. Any other file is decoded as the real
// decoder does.
#include "port/packs/decoder/dub_decode.h"
#include "port/packs/decoder/dub_wire.h"

#include "base/fd_io.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <tuple>

namespace {

constexpr int kBlocks = 8;

void put(const void* data, size_t size)
{
    if (!write_full(STDOUT_FILENO, data, size))
        _exit(1);
}

void header(int channels, int rate = 44100)
{
    DubWireHeader h {};
    std::memcpy(h.magic, kDubWireMagic, sizeof h.magic);
    h.channels = channels;
    h.sample_rate = rate;
    h.length = 1.0;
    put(&h, sizeof h);
}

// A quiet tone's frames, one more than a block holds.
const float* tone()
{
    static float samples[2 * (kDubWireBlockFrames + 1)];
    for (int i = 0; i < 2 * (kDubWireBlockFrames + 1); i++)
        samples[i] = i % 2 ? -0.25f : 0.25f;
    return samples;
}

void blocks()
{
    const int32_t frames = kDubWireBlockFrames;
    for (int b = 0; b < kBlocks; b++) {
        put(&frames, sizeof frames);
        put(tone(), sizeof(float) * 2 * kDubWireBlockFrames);
    }
}

void block_of(int32_t frames)
{
    put(&frames, sizeof frames);
    if (frames > 0)
        put(tone(), sizeof(float) * 2 * (size_t)frames);
}

[[noreturn]] void end()
{
    block_of(0);
    _exit(0);
}

// The confinement allows no sleep: the clock is read without a system call.
void pause_ms(long ms)
{
    timespec start {}, now {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < ms * 1000000L);
}

void trickle()
{
    const int32_t frames = kDubWireBlockFrames;
    std::string bytes(reinterpret_cast<const char*>(&frames), sizeof frames);
    bytes.append(reinterpret_cast<const char*>(tone()), sizeof(float) * 2 * kDubWireBlockFrames);
    for (const char c : bytes) {
        put(&c, 1);
        pause_ms(100);
    }
}

// Each part of an answer in time by itself, the whole answer not.
constexpr long kSlowPartMs = 1000;

void slow_block()
{
    const int32_t frames = kDubWireBlockFrames;
    pause_ms(kSlowPartMs);
    put(&frames, sizeof frames);
    pause_ms(kSlowPartMs);
    put(tone(), sizeof(float) * 2 * kDubWireBlockFrames);
    block_of(kDubWireBlockFrames);
    end();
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
    if (word.starts_with("stderr")) {
        static const char line[] = "VORL-STUB-STDERR: a decoder's last words\n";
        if (write(STDERR_FILENO, line, sizeof line - 1) < 0)
            _exit(1);
    }
    for (const auto& [name, channels, rate] : {std::tuple {"badheader", 0, 44100},
                                               {"fastrate", 2, kDubWireMaxRate + 1}, {"toprate", 2, kDubWireMaxRate}}) {
        if (word.starts_with(name)) {
            header(channels, rate);
            blocks();
            end();
        }
    }
    if (word.starts_with("slowstart")) {
        pause_ms(kSlowPartMs);
        header(2);
        pause_ms(kSlowPartMs);
        blocks();
        end();
    }
    header(2);
    blocks();
    if (word.starts_with("slowblock"))
        slow_block();
    if (word.starts_with("negative"))
        block_of(-1);
    if (word.starts_with("oversize"))
        block_of(kDubWireBlockFrames + 1);
    if (word.starts_with("trickle"))
        trickle();
    if (word.starts_with("exec-mmap") &&
        mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED)
        end();
    if (word.starts_with("exec-mprotect")) {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED && mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0)
            end();
    }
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
