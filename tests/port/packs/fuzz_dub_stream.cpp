// Fuzz target: a voice pack's dub file, as a download or a hostile pack brings it. The
// Ogg page check runs on every input (half of them with their pages' checksums made
// right), and whatever passes it is opened by the Vorbis decoder, read through a seek
// and played to its end. The input goes to an in-memory file named through /proc, since
// dubs are opened by path.
#include "port/packs/dubs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// Writes the right checksum into every whole page, so that mutations get past the page
// check to the decoder instead of all ending at the first checksum.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses between the bytes as they are and the bytes with their
    // pages' checksums made right.
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1)
        seal_pages(file);
    static const int fd = memfd_create("dub", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), file.size(), 0) != ssize_t(file.size()))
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
