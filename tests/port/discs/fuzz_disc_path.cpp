// Any cue sheet chosen for an import resolves to an image path beside it, or to one
// sentence of failure, without faults.
#include "tests/support/fuzz_target.h"
#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string folder = "/tmp/vorl-fuzz-cue-" + std::to_string(getpid()) + "/";
const std::string sheet = folder + "disc.cue";

void remove_folder() { rmdir(folder.c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (mkdir(folder.c_str(), 0700) != 0)
        std::abort();
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(sheet.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    char image[kDiscPathSize];
    std::string why;
    const bool resolved = disc_path_resolve(sheet.c_str(), image, sizeof image, why);
    if (resolved && std::strncmp(image, folder.c_str(), folder.size()) != 0)
        __builtin_trap();
    if (!resolved && why.empty())
        __builtin_trap();
    std::remove(sheet.c_str());
    return 0;
}
