// The memory card of the first slot: "memcard1.mcd" in the data folder, or VORL_MEMCARD.
#include "port/host/memcard_path.h"

#include <cstdlib>

#include "console/mcard/mcard.h"
#include "port/host/data_dir.h"
#include "base/env.h"

void memcard_path_apply(void)
{
    // A path that does not fit stays empty: no card rather than a card under a cut name.
    char path[1100];
    if (const char* chosen = env_text("VORL_MEMCARD"))
        path_format(path, sizeof path, "%s", chosen);
    else
        path_format(path, sizeof path, "%smemcard1.mcd", data_dir());
    vorl_mcrd_set_path(0, path);
}
