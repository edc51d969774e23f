// Fuzz target: WAV files and movie or XA sector files as mods bring them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "port/mods/replacements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> wav(data, data + size), out;
    std::string message;
    mod_convert_wav(wav, out, message);

    static const std::string path = "/tmp/vorl-fuzz-media-" + std::to_string(getpid());
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        MediaReplacement media;
        mod_check_media(path, size > 0 && (data[0] & 1), media, message);
    }
    return 0;
}
