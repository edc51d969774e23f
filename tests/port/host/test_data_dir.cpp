#include "port/host/data_dir.h"

#include "host_test_util.h"
#include "tests/base/fresh_process.h"

using namespace host_test;

namespace {

TEST(DataDir, ChoiceTable)
{
    struct Case {
        const char* env;
        const char* pref;
        const char* want;
    } cases[] = {
        {"/data/vorl", "/home/p/.local/share/VorlNative/vorl-native/", "/data/vorl/"},
        {"/data/vorl/", nullptr, "/data/vorl/"},
        {"C:\\vorl\\", nullptr, "C:\\vorl\\"},
        {"", "/home/p/pref/", ""}, // empty: the working directory
        {"rel", nullptr, "rel/"},
        {nullptr, "/home/p/pref/", "/home/p/pref/"},
        {nullptr, nullptr, "./"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data_dir_choose(c.env, c.pref), c.want) << (c.env ? c.env : "(unset)");
}

// The folder is computed at the first call: a process of its own starts without one.
TEST(DataDir, ComputedOnceFromTheEnvironment)
{
    in_fresh_process([] {
        setenv("VORL_DATA_DIR", "/tmp/vorl-first", 1);
        const char* first = data_dir();
        EXPECT_STREQ(first, "/tmp/vorl-first/");
        setenv("VORL_DATA_DIR", "/tmp/vorl-second", 1);
        EXPECT_EQ(data_dir(), first);
        EXPECT_STREQ(data_dir(), "/tmp/vorl-first/");
    });
}

TEST(DataDir, DiscImagePath)
{
    TempDir tmp;
    char buf[1024];
    EXPECT_EQ(disc_image_path(tmp.dir().c_str(), 1, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), tmp.dir() + "disc1.bin");
    write_file(tmp / "disc2.bin", "x");
    EXPECT_EQ(disc_image_path(tmp.dir().c_str(), 2, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), tmp.dir() + "disc2.bin");

    // A path that doesn't fit is refused, never cut to a name that might exist.
    write_file(tmp / "disc2.b", "x");
    char small[16];
    const std::string folder = tmp.dir();
    ASSERT_GT(folder.size() + 9, sizeof small);
    EXPECT_EQ(disc_image_path(folder.c_str(), 2, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST(DataDir, PathFormatRefusesToCut)
{
    char buf[8];
    EXPECT_TRUE(path_format(buf, sizeof buf, "%s", "1234567"));
    EXPECT_STREQ(buf, "1234567");
    EXPECT_FALSE(path_format(buf, sizeof buf, "%s", "12345678"));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(path_format(buf, 0, "%s", ""));
}

} // namespace
