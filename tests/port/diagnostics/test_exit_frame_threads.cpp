// exit(0) from inside a frame while the vertical-blank and CD threads run: the exit
// handlers and static destruction must leave nothing those threads still use, run after
// run. Each of the eight exit frames is tried three times in each sanitizer's build: a
// sanitized start of the program costs seconds, and the sanitizers see a bad exit the first
// time it happens.
#include "tests/port/host/host_test_util.h"
#include "tests/console/core/gl_test_kit.h"

using namespace host_test;

namespace {

TEST(ExitFrame, RunsEndingAtEachExitFrameAllExitWithZero)
{
    const std::string helper = VORL_EXIT_FRAME_HELPER;
    TempDir work;
    int failures = 0;
    std::string first_failure;
    for (int run = 0; run < 24; ++run) {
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

namespace {

// A child process; `argv` ends with a null. Its standard output and error go to the pipe
// `out` when that is not -1.
pid_t spawn(const std::vector<const char*>& argv, int out, const char* display)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (display != nullptr)
            setenv("DISPLAY", display, 1);
        setenv("LP_NUM_THREADS", "0", 1);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

// Reads from fd until `text` has arrived or the writer closed it; all that was read.
std::string read_until(int fd, const std::string& text)
{
    std::string got;
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

} // namespace

// The X server going away under a running program ends it: the exit Xlib asks for must not
// wait in SDL's teardown for a server that will never answer.
TEST(ExitFrame, TheDisplayGoingAwayEndsTheRun)
{
    int display_pipe[2];
    ASSERT_EQ(pipe(display_pipe), 0);
    const std::string fd = std::to_string(display_pipe[1]);
    const pid_t server = spawn({"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                nullptr},
                               -1, nullptr);
    ASSERT_GT(server, 0);
    close(display_pipe[1]);
    const std::string number = read_until(display_pipe[0], "\n");
    close(display_pipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    const std::string display = ":" + number.substr(0, number.find('\n'));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string helper = VORL_EXIT_FRAME_HELPER;
    const pid_t run = spawn({helper.c_str(), nullptr}, out[1], display.c_str());
    close(out[1]);
    // Its drive is up once it says which image it reads; from there it draws frames.
    std::string text = read_until(out[0], "Using '_MEMORY' image");
    ASSERT_NE(text.find("Using '_MEMORY' image"), std::string::npos) << text;

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    // A run hung in its teardown is stopped here, so that the test fails instead of
    // waiting for ever.
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; i++) {
        ended = waitpid(run, &status, WNOHANG);
        if (ended == 0)
            usleep(100000);
    }
    if (ended == 0) {
        kill(run, SIGKILL);
        waitpid(run, &status, 0);
    }
    text += read_until(out[0], "\x01"); // to its end
    close(out[0]);
    ASSERT_NE(ended, 0) << "the run did not end after its display went away:\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
    EXPECT_NE(text.find("the connection to the display broke"), std::string::npos) << text;
}
