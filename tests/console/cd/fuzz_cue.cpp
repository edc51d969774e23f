// Cue sheets of arbitrary text, written as IMAGE.CUE in a scratch folder.
#include "tests/support/fuzz_target.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/cd/vorl_cd.h"

namespace {

// A writable array, because mkdtemp replaces the X's in place; remove_folder later deletes the
// folder by the resulting name.
char folder[] = "/tmp/vorl-cue-fuzz-XXXXXX";

void remove_folder(void)
{
    // The sheet goes first, since rmdir refuses a folder that still has files in it.
    std::remove("IMAGE.CUE");
    if (chdir("/") == 0)
        rmdir(folder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mkdtemp(folder) || chdir(folder) != 0)
        std::abort();
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Mode "wb" empties the file, so nothing of a longer earlier input stays behind.
    std::FILE* f = std::fopen("IMAGE.CUE", "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ZazE_CD_SetImagePath("", 0, 0);
    ParseCueSheet();
    return 0;
}
