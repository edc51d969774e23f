// Data files: only regular files are read, within their cap, and nothing blocks on a FIFO
// or runs on forever on a device.
#include "base/data_file.h"

#include "base/beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <fstream>
#include <map>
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
        VORL_HANG_CASE(c.name);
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

// A file that must stay inside a folder: its name is resolved beneath the folder, links
// inside followed, anything leading out refused, by either resolver.
TEST_F(DataFileTest, FilesHeldToAFolderAreOpenedBeneathIt)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "mod/sub");
    fs::create_directories(dir_ / "mod2");
    write("mod/sub/own", "own");
    write("mod2/twin", "twin");
    write("secret", "secret");
    fs::create_symlink("sub/own", dir_ / "mod/near");
    fs::create_symlink("../own", dir_ / "mod/sub/up"); // climbs, but stays inside
    fs::create_symlink("sub/../near", dir_ / "mod/round"); // a link through "..", to a link
    fs::create_symlink(dir_ / "secret", dir_ / "mod/far");
    fs::create_symlink(dir_ / "mod/sub/own", dir_ / "mod/absolute"); // inside, but absolute
    fs::create_symlink("../mod2/twin", dir_ / "mod/twin"); // the same prefix, another folder
    fs::create_symlink("loop", dir_ / "mod/loop");
    fs::create_symlink("/proc/self/root" + (dir_ / "secret").string(), dir_ / "mod/magic");
    fs::create_directory_symlink(dir_ / "mod2", dir_ / "mod/dir");
    fs::create_directory_symlink(dir_ / "mod", dir_ / "alias"); // the folder itself a link
    struct Case {
        const char* folder;
        const char* path;
        VorlDataFileStatus status;
    } cases[] = {
        {"mod", "mod/sub/own", kDataFileRead},
        {"mod", "sub/own", kDataFileRead}, // the name alone
        {"mod", "mod/near", kDataFileRead},
        {"mod", "mod/sub/../near", kDataFileRead},
        {"mod", "mod/round", kDataFileRead},
        {"mod/sub", "mod/sub/up", kDataFileOutside}, // leads above the folder it is held to
        {"mod", "mod/sub/up", kDataFileMissing}, // mod/own is not there
        {"mod", "mod/far", kDataFileOutside},
        {"mod", "mod/absolute", kDataFileOutside}, // resolved beneath the folder, "/" is none of it
        {"mod", "mod/twin", kDataFileOutside},
        {"mod", "mod/dir/twin", kDataFileOutside},
        {"mod", "mod/missing", kDataFileMissing},
        {"mod", "mod/loop", kDataFileNotRegular},
        {"mod", "mod/magic", kDataFileOutside},
        {"mod", "../secret", kDataFileOutside},
        {"mod", "/etc/passwd", kDataFileOutside},
        {"mod", "mod", kDataFileNotRegular},
        {"alias", "alias/near", kDataFileRead},
        {"alias", "sub/own", kDataFileRead},
        {"no-such-folder", "no-such-folder/own", kDataFileMissing},
    };
    vorl_test::for_both_resolvers([&] {
        for (const Case& c : cases) {
            VORL_HANG_CASE(std::string(c.folder) + " " + c.path);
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
    });
}

// The planted cases, by the reader of a folder's files and by its walk.
TEST_F(DataFileTest, PlantedLinksFifoAndClimbingNamesStayOut)
{
    const std::vector<vorl_test::PlantedCase> cases = vorl_test::plant(dir_ / "pack", dir_ / "outside", ".txt");
    write("pack/own.txt", "own");
    vorl_test::for_both_resolvers([&] {
        for (const vorl_test::PlantedCase& c : cases) {
            VORL_HANG_CASE(c.what);
            std::string out;
            EXPECT_EQ(vorl_read_data_file_in("pack", c.name.c_str(), 100, &out),
                      c.fifo ? kDataFileNotRegular : kDataFileOutside);
            EXPECT_EQ(out, "");
        }
        std::string own;
        EXPECT_EQ(vorl_read_data_file_in("pack", "own.txt", 100, &own), kDataFileRead);
        EXPECT_EQ(own, "own");
        // The walk names each link as leading out, never enters the linked folders, and
        // reads every folder through its descriptor.
        const VorlFd pack(vorl_open_folder("pack"));
        std::map<std::string, VorlBeneathEntry::Kind> seen;
        vorl_walk_beneath(pack.get(), 8, [&](const VorlBeneathEntry& e) {
            seen[e.path] = e.kind;
            return true;
        });
        const std::map<std::string, VorlBeneathEntry::Kind> expected = {
            {"abs-file.txt", VorlBeneathEntry::kLinkOut}, {"rel-file.txt", VorlBeneathEntry::kLinkOut},
            {"abs-dir", VorlBeneathEntry::kLinkOut},      {"rel-dir", VorlBeneathEntry::kLinkOut},
            {"fifo.txt", VorlBeneathEntry::kOther},       {"own.txt", VorlBeneathEntry::kFile},
        };
        EXPECT_EQ(seen, expected);
    });
}

// Folders made on the way are made beneath the base; a link on the way that leads out is
// never made through, and files are created beneath it by either resolver.
TEST_F(DataFileTest, FoldersAreMadeAndFilesCreatedBeneathTheBase)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "base/in");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "base/out");
    fs::create_directory_symlink("in", dir_ / "base/inner");
    vorl_test::for_both_resolvers([&] {
        fs::remove_all(dir_ / "base/in");
        fs::create_directories(dir_ / "base/in");
        const VorlFd base(vorl_open_folder("base"));
        ASSERT_GE(base.get(), 0);
        const VorlFd made(vorl_open_folder_beneath(base.get(), "inner/a/b", true));
        EXPECT_GE(made.get(), 0);
        EXPECT_TRUE(fs::is_directory(dir_ / "base/in/a/b"));
        errno = 0;
        EXPECT_LT(vorl_open_folder_beneath(base.get(), "out/x", true), 0);
        EXPECT_EQ(errno, EXDEV);
        EXPECT_FALSE(fs::exists(dir_ / "outside/x"));
        const VorlFd file(vorl_open_beneath(base.get(), "inner/a/new", O_WRONLY | O_CREAT | O_EXCL, 0600));
        EXPECT_GE(file.get(), 0);
        EXPECT_TRUE(fs::is_regular_file(dir_ / "base/in/a/new"));
        EXPECT_LT(vorl_open_beneath(base.get(), "out/new", O_WRONLY | O_CREAT, 0600), 0);
        EXPECT_FALSE(fs::exists(dir_ / "outside/new"));
    });
}

} // namespace
