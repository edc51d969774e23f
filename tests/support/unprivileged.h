// A test of what file permissions refuse can't run as root, who passes every permission
// check, and the tests do run as root where a fresh machine is set up with apt-get. The
// case runs in a forked child that, when the program is root, drops to an unprivileged
// user first; its failures make its exit status, which the parent asserts. The child gets
// a folder of its own that it may write, under the system's temporary folder.
//
//     const auto body = [](const std::filesystem::path& dir) { ... EXPECT_...; };
//     EXPECT_TRUE(vorl_test::run_unprivileged(body));
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace vorl_test {

// nobody/nogroup: no file of the tests belongs to it.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

// Exit statuses of the child besides its own pass (0) and fail (1).
inline constexpr int kCouldNotDropPrivileges = 3;

template <class Body> ::testing::AssertionResult run_unprivileged(Body&& body)
{
    const bool root = geteuid() == 0;
    const std::filesystem::path dir = make_temp_dir("unprivileged");
    if (root && chown(dir.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0)
        return ::testing::AssertionFailure() << "can't give " << dir << " to uid " << kUnprivilegedUid;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        // Groups first, then the group, then the user: each later step takes away the
        // right to the ones before.
        if (root && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGid) != 0 || setuid(kUnprivilegedUid) != 0 ||
                     geteuid() == 0 || setuid(0) == 0)) {
            std::fprintf(stderr, "could not become uid %u\n", static_cast<unsigned>(kUnprivilegedUid));
            std::fflush(stderr);
            _exit(kCouldNotDropPrivileges);
        }
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter gather(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            body(dir);
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& r = results.GetTestPartResult(i);
            if (r.failed()) {
                failed = true;
                std::fprintf(stderr, "%s:%d: Failure (as uid %u)\n%s\n", r.file_name() ? r.file_name() : "?",
                             r.line_number(), static_cast<unsigned>(geteuid()), r.message());
            }
        }
        std::fflush(nullptr);
        // _exit: the parent's copy of the test program's exit handlers is not the child's
        // to run.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    const pid_t waited = waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (waited != child)
        return ::testing::AssertionFailure() << "waitpid failed";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the unprivileged child died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kCouldNotDropPrivileges)
        return ::testing::AssertionFailure() << "the case can't be set up: root could not drop to uid "
                                             << kUnprivilegedUid;
    if (WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the unprivileged child failed (its failures are above)";
    return ::testing::AssertionSuccess();
}

} // namespace vorl_test
