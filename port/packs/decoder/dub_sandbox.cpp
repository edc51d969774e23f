#include "port/packs/decoder/dub_sandbox.h"

#include "port/confine/confine.h"

namespace {

// The decoder's own working memory beside the file's bytes: stb_vorbis keeps its setup
// (codebooks, floors, residues) and a few blocks of samples.
constexpr uint64_t kWorkingMemory = uint64_t(256) << 20;

} // namespace

uint64_t dub_sandbox_cpu_seconds(uint64_t file_size)
{
    // A second for each 64 KiB, four seconds of sound even at a low bit rate and a
    // twentieth of that to decode; the base covers the start of a sanitized build.
    return 10 + file_size / (uint64_t(64) << 10);
}

bool dub_sandbox_enter(uint64_t file_size, std::string& why)
{
    return confine_enter(dub_sandbox_cpu_seconds(file_size), file_size + kWorkingMemory, why);
}
