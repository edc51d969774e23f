// Opens beneath a folder where a filter (a container's seccomp profile) makes openat2 fail
// with EPERM: the name-by-name walk answers in its place, with the kernel's answers. The
// filter is put on a child started afresh, so this test program keeps its openat2.
#include "base/beneath.h"
#include "base/data_file.h"

#include "tests/base/fresh_process.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <seccomp.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class BeneathTest : public WorkDirTest {
protected:
    // base/in/file, reached by name, through a link to its folder, by a link beside it;
    // links leading out (relative, absolute), and a link inside at a temporary's name.
    void plant()
    {
        fs::create_directories(dir_ / "base/in");
        fs::create_directories(dir_ / "outside");
        vorl_test::write_file((dir_ / "base/in/file").string(), "inside");
        vorl_test::write_file((dir_ / "outside/secret").string(), vorl_test::kPlantedSecret);
        fs::create_directory_symlink("in", dir_ / "base/inner");
        fs::create_symlink("file", dir_ / "base/in/link");
        fs::create_directory_symlink("../outside", dir_ / "base/out");
        fs::create_symlink(dir_ / "outside/secret", dir_ / "base/abs");
        fs::create_symlink("file", dir_ / "base/in/file.tmp");
    }
    // Every case answers as the kernel's resolution does.
    void check_answers()
    {
        const VorlFd base(vorl_open_folder((dir_ / "base").string()));
        ASSERT_GE(base.get(), 0);
        const struct {
            const char* what;
            const char* path;
            int error; // 0: opened, and it reads "inside"
        } reads[] = {
            {"a file", "in/file", 0},
            {"through a link to a folder inside", "inner/file", 0},
            {"a link to a file inside", "in/link", 0},
            {"a link to a folder leading out", "out/secret", EXDEV},
            {"an absolute link", "abs", EXDEV},
            {"a name climbing with ..", "../outside/secret", EXDEV},
        };
        for (const auto& c : reads) {
            SCOPED_TRACE(c.what);
            std::string text;
            errno = 0;
            const VorlFd fd(vorl_open_beneath(base.get(), c.path, O_RDONLY));
            EXPECT_EQ(fd.get() < 0 ? errno : 0, c.error);
            EXPECT_EQ(vorl_read_data_file_at(base.get(), c.path, 100, &text),
                      c.error ? kDataFileOutside : kDataFileRead);
            EXPECT_EQ(text, c.error ? "" : "inside");
        }
        // A temporary written by name is never written through a link in its place, even
        // one that stays inside the folder.
        errno = 0;
        EXPECT_LT(vorl_open_regular_beneath(base.get(), "in/file.tmp", O_WRONLY | O_CREAT | O_TRUNC), 0);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(vorl_test::read_file((dir_ / "base/in/file").string()), "inside");
        const VorlFd made(vorl_open_regular_beneath(base.get(), "inner/new.tmp", O_WRONLY | O_CREAT | O_TRUNC));
        EXPECT_GE(made.get(), 0);
        EXPECT_TRUE(fs::is_regular_file(dir_ / "base/in/new.tmp"));
        fs::remove(dir_ / "base/in/new.tmp");
    }
};

// The filter as a container's profile has it: openat2 fails with EPERM, all else runs.
bool refuse_openat2()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    const bool ok = ctx && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(openat2), 0) == 0 &&
        seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

TEST_F(BeneathTest, BothResolversAnswerAlike)
{
    plant();
    vorl_test::for_both_resolvers([&] { check_answers(); });
}

TEST_F(BeneathTest, AFilterRefusingOpenat2LeavesTheWalk)
{
    plant();
    in_fresh_process([&] {
        ASSERT_TRUE(refuse_openat2()) << "the filter could not be put on";
        open_how how {};
        how.flags = O_RDONLY;
        errno = 0;
        EXPECT_LT(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how), 0);
        ASSERT_EQ(errno, EPERM) << "the filter does not refuse openat2";
        check_answers();
    });
}

} // namespace
