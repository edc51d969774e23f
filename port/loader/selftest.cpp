#include "port/loader/selftest.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "port/discs/disc_import.h"
#include "port/host/data_dir.h"
#include "port/loader/exe_loader.h"


int selftest_run()
{
    char disc1[1024];
    if (!disc_image_path(data_dir(), 1, disc1, sizeof disc1)) {
        vorl_log(LogLevel::kError, "selftest: import disc 1 first (no disc1.bin in the data folder %s)\n",
                 data_dir_shown().c_str());
        return 1;
    }
    // Discs the game can't start on fail here as Play and --play refuse them.
    const DiscsVerdict discs = discs_verdict(data_dir());
    if (discs.disc != 0) {
        vorl_log(LogLevel::kError, "selftest: %s\nselftest: FAILED\n", discs.sentence.c_str());
        return 1;
    }
    std::string why;
    if (!game_exe_load(disc1, why)) {
        vorl_log(LogLevel::kError, "selftest: %s\n", why.c_str());
        return 1;
    }
    // The game variable with the lowest console address is the log path, whose text in the
    // retail program begins "d:\": finding it there shows that the text landed at its load
    // address and that the registry's addresses agree with it.
    if (std::memcmp(arena_at(VAR_g_psx_log_path), "d:\\", 3) != 0) {
        vorl_log(LogLevel::kError, "selftest: EXE not at its load address\nselftest: FAILED\n");
        return 1;
    }
    vorl_log(LogLevel::kInfo, "selftest: %s\n", "arena loaded, symbols line up");
    return 0;
}
