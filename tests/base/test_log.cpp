#include "base/log.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"

namespace {

class LogTest : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        ZazE_SetTitle("Quorvane");
    }
    // Lines an earlier test said without opening the log are let go, so a test's log
    // holds its own lines only.
    static void drop_early_lines()
    {
        testing::internal::CaptureStdout();
        ZazE_Log_Initialise();
        ZazE_Log_Finalise();
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(LogTest, LinesReachStandardOutputAndTheLogFile)
{
    testing::internal::CaptureStdout();
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] Initialising Zaz-E %d.%d\n", 2, 8);
    ZazE_Log_Info("info %s\n", "a");
    ZazE_Log_Warning("warning %s\n", "b");
    ZazE_Log_Error("[Zaz-E] [%s] - failed\n", "Somewhere");
    ZazE_Log_Debug("debug\n");
    ZazE_Log_Finalise();
    std::string out = testing::internal::GetCapturedStdout();

    const std::string expected = "[Zaz-E] Initialising Zaz-E 2.8\n"
                                 "info a\n"
                                 "warning b\n"
                                 "[Zaz-E] [Somewhere] - failed\n"
                                 "debug\n"
                                 "---- LOG CLOSED ----\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), expected);
}

TEST_F(LogTest, SecondStartRewritesTheFile)
{
    testing::internal::CaptureStdout();
    ZazE_Log_Initialise();
    ZazE_Log("first run, a long line that the second run must not leave behind\n");
    ZazE_Log_Finalise();
    ZazE_Log_Initialise();
    ZazE_Log("second\n");
    ZazE_Log_Finalise();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), "second\n---- LOG CLOSED ----\n");
}

TEST_F(LogTest, UnwritableDirectoryLogsToStandardOutputOnly)
{
    // Root ignores directory permissions, but nobody may create files in /proc.
    std::filesystem::path locked = dir_ / "locked";
    if (geteuid() == 0) {
        locked = "/proc";
    } else {
        std::filesystem::create_directory(locked);
        chmod(locked.c_str(), 0555);
    }
    std::filesystem::current_path(locked);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] still here\n");
    ZazE_Log_Flush();
    ZazE_Log_Finalise();
    const std::string said = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(dir_);

    // The whole path and the reason, as the system tells it.
    const int fd = ::open((locked / "Quorvane.log").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string reason = std::strerror(errno);
    ASSERT_LT(fd, 0);
    // The player reads where, why and what now; the layer's lines still reach the terminal.
    EXPECT_EQ(said, "vorl: Can't create the log file " + (locked / "Quorvane.log").string() + " (" + reason +
                        "); the game runs without its log file.\n");
    EXPECT_EQ(out, "[Zaz-E] still here\n---- LOG CLOSED ----\n");
    EXPECT_FALSE(std::filesystem::exists(locked / "Quorvane.log"));
}

TEST_F(LogTest, PercentInArgumentsIsWrittenVerbatim)
{
    testing::internal::CaptureStdout();
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] open '%s'\n", "C:\\100%s\\%n%d%%.bin");
    ZazE_Log_Finalise();
    std::string out = testing::internal::GetCapturedStdout();

    const std::string line = "[Zaz-E] open 'C:\\100%s\\%n%d%%.bin'\n";
    EXPECT_EQ(out, line + "---- LOG CLOSED ----\n");
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), line + "---- LOG CLOSED ----\n");
}

int print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int count = ZazE_Log_VPrintf(nullptr, format, args);
    va_end(args);
    return count;
}

TEST_F(LogTest, OverlongLineIsCutAndCounted)
{
    std::string big(6000, 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(print("%s", big.c_str()), 4095);
    ZazE_Log_Initialise();
    EXPECT_EQ(print("%s|", "abc"), 4);
    ZazE_Log("%s", big.c_str());
    ZazE_Log_Finalise();
    std::string out = testing::internal::GetCapturedStdout();

    const std::string cut(4095, 'x');
    EXPECT_EQ(out, cut + "abc|" + cut + "---- LOG CLOSED ----\n");
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), "abc|" + cut + "---- LOG CLOSED ----\n");
}

// Every way a line is written cuts it at 4,095 bytes, whatever formats it: a long message,
// a long function name before it, a player's line before and after the log opens. A cut
// that read on past the line's buffer would write what lies beyond it.
TEST_F(LogTest, EveryOverlongLineIsCutWhereverItIsWritten)
{
    const std::string big(9000, 'y');
    const std::string cut(4095, 'y');
    struct Case {
        const char* what;
        void (*write)(const std::string& big);
        std::string expected;
    };
    const Case cases[] = {
        {"a message", [](const std::string& b) { ZazE_Log_Info("%s", b.c_str()); }, cut},
        {"a function's name", [](const std::string& b) { ZazE_Log_At(b.c_str(), "never seen\n"); },
         "[Zaz-E] [" + std::string(4095 - 9, 'y')},
        {"a function's message", [](const std::string& b) { ZazE_Log_At("f", "%s", b.c_str()); },
         "[Zaz-E] [f] - " + std::string(4095 - 14, 'y')},
        {"a player's line", [](const std::string& b) { vorl_say(stdout, "%s", b.c_str()); }, cut},
    };
    drop_early_lines();
    for (const bool opened : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (opened ? ", log open" : ", before the log opens"));
            testing::internal::CaptureStdout();
            if (opened)
                ZazE_Log_Initialise();
            c.write(big);
            if (!opened)
                ZazE_Log_Initialise();
            ZazE_Log_Finalise();
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string closed = "---- LOG CLOSED ----\n";
            EXPECT_EQ(out, c.expected + closed);
            // Only the player's lines said early are kept for the log's top.
            const bool in_file = opened || c.write == cases[3].write;
            EXPECT_EQ(read_file(dir_ / "Quorvane.log"), (in_file ? c.expected : std::string()) + closed);
        }
    }
}

// The player's lines said before the log opens are kept up to 1 MiB, however many are
// said and whether or not the log ever opens: the first ones, whole lines only.
TEST_F(LogTest, LinesKeptBeforeTheLogOpensStopAtOneMebibyte)
{
    const std::string line = std::string(999, 'k') + "\n";
    constexpr size_t kLines = 3000; // about 3 MiB
    drop_early_lines();
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < kLines; i++)
        vorl_say(stdout, "%s", line.c_str());
    ZazE_Log_Initialise();
    ZazE_Log_Finalise();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), kLines * line.size() + 21);
    const std::string file = read_file(dir_ / "Quorvane.log");
    const size_t kept = (size_t(1) << 20) / line.size();
    std::string expected;
    for (size_t i = 0; i < kept; i++)
        expected += line;
    EXPECT_EQ(file.size(), expected.size() + 21);
    EXPECT_TRUE(file.rfind(expected, 0) == 0) << "the first lines, whole";
}

TEST_F(LogTest, LongTitleStillNamesALogFile)
{
    std::string title(200, 't');
    ZazE_SetTitle(title.c_str());
    char copy[300];
    ZazE_GetTitle(copy, sizeof copy);
    EXPECT_EQ(std::string(copy), title);

    testing::internal::CaptureStdout();
    ZazE_Log_Initialise();
    ZazE_Log_Finalise();
    testing::internal::GetCapturedStdout();
    // The title is cut so that the name still fits its 128-byte buffer.
    EXPECT_TRUE(std::filesystem::exists(dir_ / (std::string(123, 't') + ".log")));
}

// What can stand where the log goes, planted in the working folder: a link to a file or a
// folder (absolute or relative) and a FIFO. None is written through or waited on; the
// line names the whole path and why, and the run goes on with standard output.
TEST_F(LogTest, APlantedLinkOrFifoIsNeverWrittenThrough)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "outside/dir");
    std::ofstream(dir_ / "outside/secret") << vorl_test::kPlantedSecret;
    const std::string path = (dir_ / "Quorvane.log").string();
    struct Case {
        const char* what;
        std::string target; // of the link; empty for the FIFO
        const char* why;
    } cases[] = {
        {"link to a file, absolute", (dir_ / "outside/secret").string(), "a link stands in its place"},
        {"link to a file, relative", "outside/secret", "a link stands in its place"},
        {"link to a missing file", "outside/new", "a link stands in its place"},
        {"link to a folder, absolute", (dir_ / "outside/dir").string(), "a link stands in its place"},
        {"link to a folder, relative", "outside/dir", "a link stands in its place"},
        {"a FIFO", "", "not a regular file"},
    };
    for (const Case& c : cases) {
        VORL_HANG_CASE(c.what);
        fs::remove(path);
        if (c.target.empty())
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_symlink(c.target, path);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ZazE_Log_Initialise();
        ZazE_Log("[Zaz-E] still here\n");
        ZazE_Log_Finalise();
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, "vorl: Can't create the log file " + path + " (" + c.why +
                            "); the game runs without its log file.\n");
        EXPECT_EQ(out, "[Zaz-E] still here\n---- LOG CLOSED ----\n");
        EXPECT_EQ(read_file(dir_ / "outside/secret"), vorl_test::kPlantedSecret);
        EXPECT_FALSE(fs::exists(dir_ / "outside/new"));
        EXPECT_TRUE(fs::is_empty(dir_ / "outside/dir"));
    }
}

// The player's lines reach the log, those said before it opened at its top, and the path
// shown is the whole path of the file.
TEST_F(LogTest, ThePlayersLinesReachTheLog)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vorl_say(stdout, "[mods] before %d\n", 1);
    vorl_say(stderr, "vorl: %s\n", "a problem");
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] layer\n");
    vorl_say(stdout, "[mod %s] after\n", "M");
    ZazE_Log_Finalise();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[mods] before 1\n[Zaz-E] layer\n[mod M] after\n---- LOG CLOSED ----\n");
    EXPECT_EQ(err, "vorl: a problem\n");
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"),
              "[mods] before 1\nvorl: a problem\n[Zaz-E] layer\n[mod M] after\n---- LOG CLOSED ----\n");
    EXPECT_EQ(vorl_log_path(), (std::filesystem::canonical(dir_) / "Quorvane.log").string());
}

// Whoever writes a line, a stranger's text in it reaches neither the terminal nor the
// file raw; a level picks the stream: errors and warnings on standard error.
TEST_F(LogTest, EveryWriterPassesTheOneEscape)
{
    const std::string hostile = "\x1B]0;TITLE\x07\x1B[2J\xC2\x9B\x9B\xE2\x80\xAE\xC0\x9B\r";
    const std::string shown = "\\x1B]0;TITLE\\x07\\x1B[2J\\u{9B}\\x9B\\u{202E}\\xC0\\x9B\\x0D";
    drop_early_lines();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZazE_Log_Initialise();
    ZazE_Log("a %s\n", hostile.c_str());
    ZazE_Log_At("f", "b %s\n", hostile.c_str());
    vorl_say(stdout, "c %s\n", hostile.c_str());
    vorl_say(stderr, "d %s\n", hostile.c_str());
    vorl_log(LogLevel::kInfo, "e %s\n", hostile.c_str());
    vorl_log(LogLevel::kError, "f %s\n", hostile.c_str());
    vorl_log(LogLevel::kWarning, "g\n");
    ZazE_Log_Finalise();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "a " + shown + "\n[Zaz-E] [f] - b " + shown + "\nc " + shown + "\ne " + shown +
                  "\n---- LOG CLOSED ----\n");
    EXPECT_EQ(err, "d " + shown + "\nf " + shown + "\ng\n");
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), "a " + shown + "\n[Zaz-E] [f] - b " + shown + "\nc " + shown +
                  "\nd " + shown + "\ne " + shown + "\nf " + shown + "\ng\n---- LOG CLOSED ----\n");
}

} // namespace
