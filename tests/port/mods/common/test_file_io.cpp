// Writing a whole file: all of the new bytes or the old file untouched, never a part.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/mods/common/file_io.h"
#include "tests/port/host/host_test_util.h"

namespace {

namespace fs = std::filesystem;
using host_test::TempDir;

// Runs file_write_all through plain writes, refused targets, a size limit and four threads at
// once, each in a fresh temporary folder. The tests read the result back and then count the
// folder's direct entries, so a temporary file left beside the target shows as a count above 1.
size_t entries_in(const fs::path& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

TEST(FileWriteAll, CreatesAndReplaces)
{
    TempDir tmp;
    const std::string path = tmp / "mod.ini";
    EXPECT_TRUE(file_write_all(path, nullptr, 0));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // The explicit length 3 keeps the NUL inside the string, so a write that stopped there would
    // come out short of 100003 bytes. The 3-byte write that follows shows that replacing also
    // shrinks the file.
    const std::string bytes = std::string("a\0b", 3) + std::string(100000, 'z');
    EXPECT_TRUE(file_write_all(path, bytes.data(), bytes.size()));
    EXPECT_EQ(host_test::read_file(path), bytes);
    EXPECT_TRUE(file_write_all(path, "new", 3));
    EXPECT_EQ(host_test::read_file(path), "new");
    EXPECT_EQ(entries_in(tmp.path()), 1u); // no temporary file left behind
}

TEST(FileWriteAll, FailuresLeaveNothingBehind)
{
    TempDir tmp;
    EXPECT_FALSE(file_write_all(tmp / "no/such/folder/a.bin", "x", 1));
    EXPECT_FALSE(file_write_all("", "x", 1));
    // A null pointer is refused once the length is not 0; with length 0 it makes an empty file.
    EXPECT_FALSE(file_write_all(tmp / "a.bin", nullptr, 1));

    fs::create_directory(tmp / "folder");
    host_test::write_file(tmp / "folder/inside", "keep");
    EXPECT_FALSE(file_write_all(tmp / "folder", "x", 1));
    EXPECT_EQ(host_test::read_file(tmp / "folder/inside"), "keep");
    // The one entry is the folder itself, since the count does not descend into it.
    EXPECT_EQ(entries_in(tmp.path()), 1u);
}

// A write that runs out of room (here: the file size limit) keeps the old file whole.
TEST(FileWriteAll, OutOfRoomKeepsTheOldFile)
{
    TempDir tmp;
    const std::string path = tmp / "0001.png";
    host_test::write_file(path, "old content");
    // The limit holds for the whole process, so a child takes it and the test runner can still
    // write files.
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal would kill the child at the limit; ignored, the write fails with
        // an error that file_write_all can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(100000, 'n');
        _exit(file_write_all(path, big.data(), big.size()) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "reported success";
    EXPECT_EQ(host_test::read_file(path), "old content");
    EXPECT_EQ(entries_in(tmp.path()), 1u);
}

// The export and New mod may write at once: each write lands whole, and no two share a
// temporary file.
TEST(FileWriteAll, WritersAtOnceEachLandWhole)
{
    TempDir tmp;
    const std::string path = tmp / "same.bin";
    std::vector<std::string> contents;
    // Lengths run from 20000 to 23000, one letter each, so a mix of two writes or a leftover tail
    // equals none of the four.
    for (char c : {'a', 'b', 'c', 'd'})
        contents.push_back(std::string(20000 + (c - 'a') * 1000, c));
    std::vector<std::thread> writers;
    // Each thread counts in its own element, so no lock is needed.
    std::vector<int> failures(contents.size(), 0);
    for (size_t i = 0; i < contents.size(); ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                if (!file_write_all(path, contents[i].data(), contents[i].size()))
                    ++failures[i];
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    const std::string result = host_test::read_file(path);
    EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
    EXPECT_EQ(entries_in(tmp.path()), 1u);
}

} // namespace
