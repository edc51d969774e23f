// Fuzz target: WAV files and movie or XA sector files as mods bring them. The media check
// reads a path, so the input goes to an in-memory file named through /proc.
#include "tests/support/fuzz_target.h"
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/mods/replace/replacements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> wav(data, data + size), out;
    std::string message;
    mod_convert_wav(wav, out, message);

    static const int fd = memfd_create("media", 0);
    static const ModFilePath path {"/", "proc/self/fd/" + std::to_string(fd)};
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    MediaReplacement media;
    mod_check_media(path, size > 0 && (data[0] & 1), media, message);
    return 0;
}
