// The keeper of a pack's files, on a folder a stranger shared: what it copies, and what it
// passes over and says why (names made printable); it never follows a link, waits on a
// FIFO or copies a file past the bound.
#include "port/packs/pack_keep.h"

#include "tests/port/packs/packs_test_util.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace launcher_test;

namespace {

std::vector<std::string> tree_of(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        names.push_back(fs::relative(it->path(), folder).string() +
                        (fs::is_symlink(it->symlink_status()) ? "@" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class PackKeep : public testing::Test {
protected:
    // A shared folder: plain files, links out and in, a FIFO, a name with control
    // characters, a file past the bound, and folders nested deeper than a pack holds.
    void SetUp() override
    {
        outside = work / "outside";
        src = work / "src";
        fs::create_directories(outside);
        write_file(outside + "/private.txt", "secret");
        fs::create_directories(src + "/sub");
        write_file(src + "/a.srt", "1\n");
        write_file(src + "/sub/b.srt", "2\n");
        write_file(src + "/notes.txt", "not wanted");
        fs::create_symlink(outside + "/private.txt", src + "/font.ttf");
        fs::create_symlink("a.srt", src + "/inner.srt");
        fs::create_symlink(outside, src + "/out");
        fs::create_symlink("sub", src + "/again");
        fs::create_symlink(outside + "/private.txt", src + "/bad\x1b[2J\n.srt");
        ASSERT_EQ(mkfifo((src + "/pipe.srt").c_str(), 0600), 0);
        write_file(src + "/big.srt", "");
        fs::resize_file(src + "/big.srt", uintmax_t(65) << 20);
        std::string deep = src;
        for (int i = 0; i < kPackMaxDepth; i++)
            deep += "/d";
        fs::create_directories(deep);
        write_file(deep + "/deep.srt", "3\n");
        write_file(fs::path(deep).parent_path().string() + "/kept.srt", "4\n");
    }

    TempDir work;
    std::string outside, src;
};

TEST_F(PackKeep, CopyTakesRegularFilesOnlyAndSaysWhatItPassedOver)
{
    const vorl_test::HangGuard guard("copying past a FIFO");
    const std::string to = work / "to";
    PackKeepReport report;
    const auto wanted = [](const std::string& path) { return is_subtitle_file(path) || path == "font.ttf"; };
    ASSERT_TRUE(pack_keep_copy(src, to, wanted, PackBounds {}, report));
    const std::string deep = "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d";
    EXPECT_EQ(tree_of(to), sorted({"a.srt", "sub", "sub/b.srt", "d", deep + "/kept.srt", "d/d", "d/d/d", "d/d/d/d",
                                   "d/d/d/d/d", "d/d/d/d/d/d", "d/d/d/d/d/d/d", "d/d/d/d/d/d/d/d",
                                   "d/d/d/d/d/d/d/d/d", "d/d/d/d/d/d/d/d/d/d", "d/d/d/d/d/d/d/d/d/d/d",
                                   "d/d/d/d/d/d/d/d/d/d/d/d", "d/d/d/d/d/d/d/d/d/d/d/d/d",
                                   "d/d/d/d/d/d/d/d/d/d/d/d/d/d", deep}));
    EXPECT_EQ(sorted(report.passed), sorted({"font.ttf (a link)", "inner.srt (a link)", "again (a link)",
                                             "bad?[2J?.srt (a link)", "pipe.srt (not a regular file)",
                                             "big.srt (larger than 64 MiB)", deep + "/d (folders nested too deep)"}));
    EXPECT_EQ(report.kept, 3);
    EXPECT_FALSE(report.over);
    EXPECT_EQ(read_file(to + "/a.srt"), "1\n");
}

// Past the bounds the copy stops and takes back what it made.
TEST_F(PackKeep, PastTheBoundsNothingIsLeft)
{
    const std::string to = work / "to";
    const auto all = [](const std::string&) { return true; };
    for (const PackBounds& bounds : {PackBounds {3, uint64_t(1) << 30, 1 << 20}, PackBounds {100, 3 * kPackBlock, 1 << 20}}) {
        PackKeepReport copied;
        EXPECT_FALSE(pack_keep_copy(src, to, all, bounds, copied));
        EXPECT_TRUE(copied.over);
        EXPECT_FALSE(fs::exists(to));
    }
    EXPECT_EQ(pack_bounds_text(PackBounds {}), "20000 files and folders, 256 MiB on disk");
}

} // namespace
