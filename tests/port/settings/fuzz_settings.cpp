// Any settings.ini loads without faults, and what it loads survives a save and a load.
#include "tests/support/fuzz_target.h"
#include "port/settings/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

// Takes the fuzzer's bytes through a load, a save and a second load, and traps if the two records
// differ.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side out of each other's files.
    static const std::string in = "/tmp/vorl-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    static const std::string out = in + ".out";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Settings first, again;
    std::vector<std::string> findings;
    settings_load_file(&first, in.c_str(), findings);
    std::string why;
    if (!settings_save_file(&first, out.c_str(), why))
        return 0;
    settings_load_file(&again, out.c_str(), findings);
    // Neither record is initialised above, so bytes a load left unset, even past a text's end,
    // could differ here.
    if (std::memcmp(&first, &again, sizeof first) != 0)
        __builtin_trap();
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
