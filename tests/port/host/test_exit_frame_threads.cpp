// exit(0) from inside a frame while the vertical-blank and CD threads run: the exit
// handlers and static destruction must leave nothing those threads still use, run after
// run.
#include "host_test_util.h"
#include "tests/console/core/gl_test_kit.h"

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
        const std::string cmd = "cd '" + work.str() + "' && LP_NUM_THREADS=0 VORL_EXIT_FRAME=" + std::to_string(frame) +
            " '" + helper + "' > '" + out + "' 2>&1";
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

namespace {

// The screenshot of a listed frame is the presented frame, top row first, at the
// drawable's size; the run then ends at its exit frame.
TEST(ExitFrame, ScreenshotOfAListedFrameThenTheExit)
{
    const std::string helper = VORL_EXIT_FRAME_HELPER;
    TempDir work;
    const std::string cmd = "cd '" + work.str() +
        "' && LP_NUM_THREADS=0 VORL_SCREENSHOT=shot VORL_SCREENSHOT_FRAMES=2,2 VORL_EXIT_FRAME=3 '" + helper +
        "' > out.txt 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(work / "out.txt");
    const std::string out = read_file(work / "out.txt");
    const size_t first = out.find("[vorl] frame 2 saved to shot-2.bmp\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("[vorl] frame 2 saved to shot-2.bmp\n", first + 1), std::string::npos) << "listed twice";
    EXPECT_LT(first, out.find("[vorl] exit at frame 3\n"));
    // ImageMagick reads it: 320 x 240, red on top, green below.
    const std::string probe =
        "identify -format '%w %h %[pixel:p{160,1}] %[pixel:p{160,238}]' '" + (work / "shot-2.bmp") + "'";
    const std::string seen = command_output(probe);
    EXPECT_EQ(seen, "320 240 srgba(124,0,0,1) srgba(0,124,0,1)");
}

} // namespace
