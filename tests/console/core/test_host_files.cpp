/*
 * Runs the PC file calls against real files in each test's own folder: open, read, write, seek and
 * close, by the value returned and by what ends up on disk. Reads and writes return 1 for a whole
 * block and 0 otherwise, while a failed open, seek or close returns -1.
 */
#include "console/core/core.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <string>

namespace {

class HostFilesTest : public WorkDirTest {
protected:
    void write(const std::string& name, const std::string& content)
    {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a test opens the file.
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
};

TEST_F(HostFilesTest, ReadOpenDropsLeadingBackslash)
{
    write("x.bin", "0123456789");
    int handle = PCopen("\\x.bin", 0);
    ASSERT_GE(handle, 0);
    char buffer[8] = {};
    EXPECT_EQ(PCread(handle, buffer, 4), 1);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Origin 1 counts from the current position: 4 bytes read, plus 2, gives 6.
    EXPECT_EQ(PClseek(handle, 2, 1), 6);
    EXPECT_EQ(PCread(handle, buffer, 4), 1);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Only a whole block counts.
    EXPECT_EQ(PClseek(handle, -3, 2), 7);
    EXPECT_EQ(PCread(handle, buffer, 4), 0);
    EXPECT_EQ(PClseek(handle, 0, 0), 0);
    EXPECT_EQ(PClseek(handle, 0, 7), -1);
    EXPECT_EQ(PCwrite(handle, "zz", 2), 0); // opened for reading
    EXPECT_EQ(PCclose(handle), 0);
    EXPECT_EQ(PCclose(handle), -1);
}

TEST_F(HostFilesTest, WriteOpenTruncatesAndReadWriteNeedsAnExistingFile)
{
    write("save.dat", "old content that is long");
    int out = PCopen("save.dat", 1);
    ASSERT_GE(out, 0);
    EXPECT_EQ(PCwrite(out, "new", 3), 1);
    EXPECT_EQ(PCclose(out), 0);
    EXPECT_EQ(read_file(dir_ / "save.dat"), "new");

    EXPECT_EQ(PCopen("missing.dat", 0), -1);
    EXPECT_EQ(PCopen("missing.dat", 2), -1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.dat"));

    int both = PCopen("save.dat", 2);
    ASSERT_GE(both, 0);
    // Moves to the end first, so that "er" lands after "new" rather than over its start.
    EXPECT_EQ(PClseek(both, 0, 2), 3);
    EXPECT_EQ(PCwrite(both, "er", 2), 1);
    EXPECT_EQ(PClseek(both, 0, 0), 0);
    char buffer[5] = {};
    EXPECT_EQ(PCread(both, buffer, 5), 1);
    EXPECT_EQ(std::string(buffer, 5), "newer");
    EXPECT_EQ(PCclose(both), 0);
}

TEST_F(HostFilesTest, OtherModesReturnTheLastOpenedFile)
{
    // Holds only while no file is remembered as open, so it comes before this test's first real
    // open.
    EXPECT_EQ(PCopen("anything", 3), -1);
    write("a.bin", "a");
    int handle = PCopen("a.bin", 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(PCopen("ignored", 3), handle);
    EXPECT_EQ(PCopen("ignored", 9), handle);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ignored"));
    // Once closed, its number may belong to another file: no longer handed out.
    EXPECT_EQ(PCclose(handle), 0);
    EXPECT_EQ(PCopen("ignored", 3), -1);
    // Reports 0 yet makes no file.
    EXPECT_EQ(PCcreat("never.bin", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.bin"));
}

} // namespace
