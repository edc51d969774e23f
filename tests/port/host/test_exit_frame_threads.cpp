// exit(0) from inside a frame while the vertical-blank and CD threads run: the exit
// handlers and static destruction must leave nothing those threads still use, run after
// run.
#include "host_test_util.h"

using namespace host_test;

namespace {

TEST(ExitFrame, FiftyRunsEndingAtTheExitFrameAllExitWithZero)
{
    const std::string helper = VORL_EXIT_FRAME_HELPER;
    TempDir work;
    int failures = 0;
    std::string first_failure;
    for (int run = 0; run < 50; ++run) {
        const int frame = 1 + run % 8;
        const std::string out = work / "out.txt";
        // The software GL driver draws on its own threads, which are not under test here
        // and which ThreadSanitizer can't see into; it draws on the caller's thread with
        // LP_NUM_THREADS=0.
        const std::string cmd = "cd '" + work.str() + "' && LP_NUM_THREADS=0 VORL_EXIT_FRAME=" + std::to_string(frame) + " '" + helper +
                                "' > '" + out + "' 2>&1";
        const int status = std::system(cmd.c_str());
        const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string text = read_file(out);
        const bool said = text.find("[vorl] exit at frame " + std::to_string(frame) + "\n") != std::string::npos;
        if (!exited || !said) {
            ++failures;
            if (first_failure.empty())
                first_failure = "run " + std::to_string(run) + " status " + std::to_string(status) + ":\n" + text;
        }
    }
    EXPECT_EQ(failures, 0) << first_failure;
}

} // namespace
