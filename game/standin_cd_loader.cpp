// Temporary game CD loader entry until the loader lands (delete this file then): no
// request is ever queued, so callers see a refused request and load nothing.
#include <cstdio>

#include "game/neighbours.h"

s32 cd_load_archive_entry(s32, s32, u32*, u8*)
{
    static bool said;
    if (!said) {
        said = true;
        std::printf("[vorl] unimplemented game function %s\n", "cd_load_archive_entry");
    }
    return -1;
}
