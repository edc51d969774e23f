// Lines of every layer reach the one log: the terminal stream of their level and the log
// file, whoever writes them (the memory card, the game's heap, the program, SDL's log as
// the program routes it).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "console/mcard/card_slots.h"
#include "console/mcard/mcard.h"
#include "game/registry/game_functions.gen.h"
#include "port/program/program.h"
#include "tests/base/fresh_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One way to provoke a log line. The text in line is matched as a substring, so a prefix or a tail
// around it doesn't fail the case.
struct Case {
    const char* what;
    std::function<void()> say;
    std::string line;
    // Picks the one stream that must carry the line; the other must not. The heap block has false
    // here, so its warning must be in stdout and absent from stderr.
    bool on_stderr;
};

TEST(OneLog, LinesOfEveryLayerReachTheLogFileAndTheirStream)
{
    // The data folder and SDL's log are set once for a process.
    in_fresh_process([] {
        const vorl_test::TempDir temp("one_log");
        const fs::path dir = temp.path();
        // The log is read back from dir itself, not from the data folder below it, so the working
        // directory has to be set before the log is initialised.
        fs::current_path(dir);
        fs::create_directories(dir / "data");
        setenv("VORL_DATA_DIR", (dir / "data/").c_str(), 1);
        const std::string big_card = (dir / "big.mcd").string();
        // The size is repeated in the first case's expected line, so change both together.
        vorl_test::write_file(big_card, std::string(200000, 'c'));
        // Its parent folders are never created, so the write fails whatever rights the user
        // running the test has.
        const std::string lost_card = (dir / "no/such/folder/card.mcd").string();

        // Building the table logs nothing: each say runs later, in the loop, once the log is open.
        // The lambdas that capture hold references to the two paths above.
        const Case cases[] = {
            {"a card file too big to be a card",
             [&] {
                 vorl_mcrd_set_path(0, big_card.c_str());
                 vorl_mcrd_load(0);
             },
             "vorl_mcrd: " + big_card + " is 200000 bytes, larger than a memory card", true},
            {"a card that can't be saved",
             [&] {
                 vorl_mcrd_set_path(0, lost_card.c_str());
                 vorl_mcrd_load(0);
                 MemCardFormat(0);
             },
             "vorl_mcrd: cannot write " + lost_card + "\n", true},
            {"a damaged heap block", [] { heap_check_block(nullptr); }, "WARNING:This block may be damaged!\n", false},
            {"the program",
             [] {
                 std::vector<std::string> args = {"vorl", "--make-subtitle-pack", "name"};
                 std::vector<char*> argv;
                 for (std::string& a : args)
                     argv.push_back(a.data());
                 // The data folder is still empty, so the subtitle pack finds neither disc and the
                 // program returns 1.
                 EXPECT_EQ(vorl_main(int(argv.size()), argv.data()), 1);
             },
             "import your discs first (vorl --import disc1.cue disc2.cue)\nvorl: no disc1.bin or disc2.bin", true},
            // After vorl_main: its routing of SDL's log is in place.
            {"SDL's log at information priority",
             [] { SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: %s.ogg playing", "b\x1B]0;t\x07"); },
             "dub: b\\x1B]0;t\\x07.ogg playing\n", false},
            {"SDL's log at error priority", [] { SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "a %s", "failure"); },
             "a failure\n", true},
        };
        // The title gives the log its file name, Quorvane.log, so it is set before the log is
        // initialised.
        ZazE_SetTitle("Quorvane");
        ZazE_Log_Initialise();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            c.say();
            // Flushed while both captures are still running, so that a buffered line counts for
            // this case and is in the file when it is read below.
            ZazE_Log_Flush();
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE((c.on_stderr ? err : out).find(c.line), std::string::npos) << "out: " << out << "err: " << err;
            EXPECT_EQ((c.on_stderr ? out : err).find(c.line), std::string::npos) << "on one stream only";
            EXPECT_NE(vorl_test::read_file((dir / "Quorvane.log").string()).find(c.line), std::string::npos);
        }
        testing::internal::CaptureStdout();
        ZazE_Log_Finalise();
        testing::internal::GetCapturedStdout();
        const std::string file = vorl_test::read_file((dir / "Quorvane.log").string());
        // The dub case logged a raw 1B byte, which must arrive as the four characters \x1B. The
        // whole file is searched, after the log is closed.
        EXPECT_EQ(file.find('\x1B'), std::string::npos) << "a stranger's text reaches the file escaped";
        SDL_LogSetOutputFunction(nullptr, nullptr);
        // The working directory is still temp's folder, and temp is destroyed when this lambda
        // ends, so the process steps out first.
        fs::current_path("/");
    });
}

} // namespace
