#include "port/host/data_dir.h"

#include "host_test_util.h"
#include "tests/base/fresh_process.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The folder, its problem and its note all answer from the one read of the variable,
// whatever the environment says later.
TEST(DataDir, EveryQuestionAgreesWithTheFirstRead)
{
    struct Case {
        std::string value;
        std::string dir;
        bool note; // the folder is the working directory, and the note says why
    };
    TempDir tmp;
    const Case cases[] = {
        {"", "", true},
        {tmp.dir() + "none", tmp.dir() + "none/", false},
        {tmp.dir() + "none/", tmp.dir() + "none/", false},
    };
    for (const Case& c : cases) {
        in_fresh_process([&c] {
            setenv("VORL_DATA_DIR", c.value.c_str(), 1);
            EXPECT_EQ(std::string(data_dir()), c.dir);
            unsetenv("VORL_DATA_DIR");
            EXPECT_EQ(std::string(data_dir()), c.dir);
            const std::string problem = c.dir.empty()
                ? std::string()
                : "the data folder " + c.dir + " (VORL_DATA_DIR) does not exist; make it (mkdir -p " + c.dir +
                    ") or set VORL_DATA_DIR to a folder that does";
            std::string got;
            EXPECT_EQ(data_dir_usable(got), problem.empty());
            EXPECT_EQ(got, problem);
            EXPECT_EQ(data_dir_note().find("VORL_DATA_DIR is set but empty") != std::string::npos, c.note);
        });
    }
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

namespace {

// Drops root's rights in this process (a forked child): root may read any folder, so the
// case of an unreadable one needs an ordinary user. False when that can't be done.
bool run_as_ordinary_user()
{
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && geteuid() == 65534;
}

// A data folder that can't serve is named with the reason before anything looks in it:
// an unreadable one would otherwise pass for one without discs.
TEST(DataDir, ProblemTable)
{
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(tmp / "ok");
    fs::permissions(tmp / "ok", fs::perms::all);
    fs::create_directory(tmp / "locked");
    fs::permissions(tmp / "locked", fs::perms::none);
    fs::create_directory(tmp / "shut");
    fs::permissions(tmp / "shut", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_file(tmp / "afile", "x");
    const pid_t pid = fork();
    if (pid == 0) {
        struct Case {
            std::string folder;
            bool from_environment;
            std::string problem;
        } cases[] = {
            {tmp.dir() + "ok/", true, ""},
            {"", true, ""},
            {tmp.dir() + "none/", false, ""}, // the per-user folder is SDL's to make
            {tmp.dir() + "none/", true,
             "the data folder " + tmp.dir() + "none/ (VORL_DATA_DIR) does not exist; make it (mkdir -p " + tmp.dir() +
                 "none/) or set VORL_DATA_DIR to a folder that does"},
            {tmp.dir() + "afile/", true, "the data folder " + tmp.dir() + "afile (VORL_DATA_DIR) is a file, not a folder"},
            {tmp.dir() + "locked/", true,
             "the data folder " + tmp.dir() + "locked/ (VORL_DATA_DIR) can't be used (Permission denied)"},
            {tmp.dir() + "shut/", false, "the data folder " + tmp.dir() + "shut/ can't be used (Permission denied)"},
            {tmp.dir() + "locked/inner/", true,
             "the data folder " + tmp.dir() + "locked/inner/ (VORL_DATA_DIR) can't be used (Permission denied)"},
        };
        if (!run_as_ordinary_user())
            _exit(2);
        int wrong = 0;
        for (const Case& c : cases) {
            std::string got;
            const bool usable = data_dir_usable_at(c.folder, c.from_environment, got);
            if (got != c.problem || usable != c.problem.empty()) {
                std::fprintf(stderr, "%s: got \"%s\"\n", c.folder.c_str(), got.c_str());
                ++wrong;
            }
        }
        _exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not run as an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::permissions(tmp / "locked", fs::perms::owner_all);
    fs::permissions(tmp / "shut", fs::perms::owner_all);
}

} // namespace
