// SIGTERM while a large text pack loads: the real program on a synthetic disc, on the
// display the test runs under. The signal is sent when the load opens its first subtitle
// file (inotify says so), and the program must stop the load there and end, instead of
// loading every file first.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/port/host/host_test_util.h"

using namespace host_test;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 250;

// Blocks until a file ending in ".srt" is opened in one of the watched folders; false when
// the watch ends first.
bool wait_for_a_subtitle_open(int watch)
{
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len ? event->name : "";
            if ((event->mask & IN_OPEN) && name.size() > 4 && name.compare(name.size() - 4, 4, ".srt") == 0)
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

// The number in "[vorl] subtitles: FOLDER (N tracks)", or -1 when the line is missing.
int tracks_loaded(const std::string& out)
{
    const size_t line = out.find("[vorl] subtitles: ");
    const size_t open = line == std::string::npos ? line : out.find(" (", line);
    return open == std::string::npos ? -1 : std::atoi(out.c_str() + open + 2);
}

TEST(QuitDuringPacks, SigtermStopsASlowPackLoadAndEndsTheProgram)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    const std::string pack = data / "lang/many/subtitles";
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (int f = 0; f < kFolders; f++) {
        const std::string folder = pack + "/" + std::to_string(f);
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; i++)
            write_file(folder + "/T" + std::to_string(f * kFilesPerFolder + i) + ".srt",
                       "1\n00:00:01,000 --> 00:00:02,000\nline\n\n");
        // Watched once written, so that only the program's opens are seen.
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    }
    const std::string out = data / "out.txt";
    const pid_t child = fork();
    if (child == 0) {
        setenv("VORL_DATA_DIR", (data.str() + "/").c_str(), 1);
        setenv("VORL_SUBTITLE_PACK", "many", 1);
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        setenv("LP_NUM_THREADS", "0", 1);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string program = vorl_program();
        execl(program.c_str(), program.c_str(), "--play", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const bool opened = wait_for_a_subtitle_open(watch);
    ::kill(child, SIGTERM);
    ::close(watch);
    // A program that never hears the signal is ended here, so that the case fails by name
    // instead of holding the suite.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1200 && ended == 0; i++) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            usleep(100000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string text = read_file(out);
    ASSERT_TRUE(opened) << text;
    ASSERT_EQ(text.find("Could not open the game window"), std::string::npos) << "no OpenGL 3.2 window here: " << text;
    ASSERT_NE(ended, 0) << "SigtermStopsASlowPackLoad: the program did not end after SIGTERM\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << text;
    const int tracks = tracks_loaded(text);
    EXPECT_GE(tracks, 0) << text;
    EXPECT_LT(tracks, kFolders * kFilesPerFolder) << "the whole pack loaded before the quit was heard\n" << text;
}

} // namespace
