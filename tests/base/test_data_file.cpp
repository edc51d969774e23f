// Data files: only regular files are read, within their cap, and nothing blocks on a FIFO
// or runs on forever on a device.
#include "base/data_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include "tests/support/temp_dir.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class DataFileTest : public WorkDirTest {
protected:
    void write(const std::string& name, const std::string& content)
    {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
};

TEST_F(DataFileTest, ReadsRegularFilesWithinTheCapAndRefusesTheRest)
{
    write("small", "abc");
    write("exact", std::string(100, 'x'));
    write("large", std::string(101, 'x'));
    write("empty", "");
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
    std::filesystem::create_symlink(dir_ / "small", dir_ / "link");
    struct Case {
        const char* name;
        VorlDataFileStatus status;
        std::string content;
    } cases[] = {
        {"small", kDataFileRead, "abc"},
        {"link", kDataFileRead, "abc"},
        {"exact", kDataFileRead, std::string(100, 'x')},
        {"empty", kDataFileRead, ""},
        {"large", kDataFileTooLarge, ""},
        {"missing", kDataFileMissing, ""},
        {"small/below", kDataFileMissing, ""},
        {"folder", kDataFileNotRegular, ""},
        {"fifo", kDataFileNotRegular, ""},
        {"zero", kDataFileNotRegular, ""},
        {"/dev/null", kDataFileNotRegular, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "stale";
        EXPECT_EQ(vorl_read_data_file(c.name, 100, &out), c.status);
        EXPECT_EQ(out, c.content);
        std::vector<uint8_t> bytes {1, 2};
        EXPECT_EQ(vorl_read_data_file(c.name, 100, &bytes), c.status);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
        const int fd = vorl_open_data_file(c.name);
        EXPECT_EQ(fd >= 0, c.status == kDataFileRead || c.status == kDataFileTooLarge);
        const int error = errno;
        if (fd >= 0)
            close(fd);
        if (fd < 0 && c.status == kDataFileNotRegular) {
            EXPECT_TRUE(error == EISDIR || error == EINVAL) << error;
        }
        std::FILE* f = vorl_fopen_data_file(c.name);
        EXPECT_EQ(f != nullptr, fd >= 0);
        if (f)
            std::fclose(f);
    }
    // Each phrase reads after "<file> is".
    const std::pair<VorlDataFileStatus, const char*> phrases[] = {
        {kDataFileTooLarge, "larger than 100 bytes"},
        {kDataFileNotRegular, "not a regular file"},
        {kDataFileUnreadable, "unreadable"},
        {kDataFileOutside, "a link leading outside its folder"},
    };
    for (const auto& [status, phrase] : phrases)
        EXPECT_EQ(vorl_data_file_problem(status, 100), phrase);
}

// A file that must stay inside a folder: judged by where the opened file really lies.
TEST_F(DataFileTest, FilesHeldToAFolderAreJudgedByWhereTheyReallyLie)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "mod/sub");
    fs::create_directories(dir_ / "mod2");
    write("mod/sub/own", "own");
    write("mod2/twin", "twin");
    write("secret", "secret");
    fs::create_symlink("sub/own", dir_ / "mod/near");
    fs::create_symlink(dir_ / "secret", dir_ / "mod/far");
    fs::create_symlink("../mod2/twin", dir_ / "mod/twin"); // the same prefix, another folder
    fs::create_directory_symlink(dir_ / "mod2", dir_ / "mod/dir");
    fs::create_directory_symlink(dir_ / "mod", dir_ / "alias"); // the folder itself a link
    struct Case {
        const char* folder;
        const char* path;
        VorlDataFileStatus status;
    } cases[] = {
        {"mod", "mod/sub/own", kDataFileRead},
        {"mod", "mod/near", kDataFileRead},
        {"mod", "mod/far", kDataFileOutside},
        {"mod", "mod/twin", kDataFileOutside},
        {"mod", "mod/dir/twin", kDataFileOutside},
        {"mod", "mod/missing", kDataFileMissing},
        {"mod", "secret", kDataFileOutside},
        {"alias", "alias/near", kDataFileRead},
        {"alias", "mod/sub/own", kDataFileRead},
        {"mod/sub", "mod/near", kDataFileRead},
        {"mod/sub", "mod/twin", kDataFileOutside},
        {"/", "secret", kDataFileRead},
        {"no-such-folder", "secret", kDataFileOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.path);
        std::string out = "stale";
        EXPECT_EQ(vorl_read_data_file_in(c.folder, c.path, 100, &out), c.status);
        EXPECT_EQ(out.empty(), c.status != kDataFileRead);
        errno = 0;
        const int fd = vorl_open_data_file_in(c.folder, c.path);
        EXPECT_EQ(fd >= 0, c.status == kDataFileRead);
        if (c.status == kDataFileOutside) {
            EXPECT_EQ(errno, EXDEV);
        }
        if (fd >= 0)
            close(fd);
    }
}

} // namespace
