// Every way the game ends (the menu's "Quit game", the exit frame, SIGTERM, the window's
// close) asks the quit the same way: an exit handler stuck for ever is cut by the quit's
// watchdog, and what the player changed in the still open F1 menu is in settings.ini.
#include "tests/port/host/host_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace host_test;

namespace {

// A hang guard only: the helper's watchdog acts 0.3 s after the quit.
constexpr const char* kHangGuardSeconds = "30";
const char kCut[] = "vorl: the game did not end by itself after the quit; ending it\n";

} // namespace

TEST(QuitPaths, EveryWayOutIsWatchedAndKeepsTheMenusChanges)
{
    for (const char* way : {"quit-game", "exit-frame", "sigterm", "close"}) {
        SCOPED_TRACE(way);
        TempDir data;
        write_file(data / "settings.ini", "volume = 50\n");
        const RunResult r = run({"timeout", "-s", "KILL", kHangGuardSeconds, VORL_QUIT_PATHS_HELPER, way, "73"},
                                {{"VORL_DATA_DIR", data.str() + "/"},
                                 {"SDL_AUDIODRIVER", "dummy"},
                                 {"VORL_SPU_NOAUDIO", "1"},
                                 {"VORL_EXIT_FRAME", "\x01unset"}});
        ASSERT_NE(r.code, 128 + 9) << way << ": still running " << kHangGuardSeconds
                                   << " s after the quit: the watchdog never started\n"
                                   << r.err;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(kCut), std::string::npos) << r.err;
        const std::string ini = read_file(data / "settings.ini");
        EXPECT_NE(ini.find("volume = 73\n"), std::string::npos) << ini;
    }
}
