// Fuzz target: a voice pack's dub file, as a download or a hostile pack brings it. The
// Ogg page check runs on every input, and whatever passes it is opened by the Vorbis
// decoder, read through a seek and played to its end. The input goes to an in-memory file
// named through /proc, since dubs are opened by path.
#include "port/packs/dubs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("dub", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    std::string problem;
    DubStream* stream = dub_stream_open(path.c_str(), &problem);
    if (!stream) {
        if (problem.empty())
            __builtin_trap();
        return 0;
    }
    int16_t frames[2 * 1024];
    dub_stream_read(stream, frames, 100);
    dub_stream_seek(stream, int64_t(data[size / 2]) * 37);
    // A bounded number of reads: a stream that never ends must not stall the run.
    for (int i = 0; i < 4096 && dub_stream_read(stream, frames, 1024) > 0; ++i) {
    }
    dub_stream_close(stream);
    return 0;
}
