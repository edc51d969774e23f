#include "base/log.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <sys/stat.h>

namespace {

class LogTest : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        ZazE_SetTitle("Quorvane");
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
    ZazE_Log_Initialise();
    ZazE_Log("[Zaz-E] still here\n");
    ZazE_Log_Flush();
    ZazE_Log_Finalise();
    std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(dir_);

    EXPECT_EQ(out,
              "[Zaz-E] [ZazE_Log_Initialise] - Error - cannot create log file 'Quorvane.log'\n"
              "[Zaz-E] still here\n"
              "---- LOG CLOSED ----\n");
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

} // namespace
