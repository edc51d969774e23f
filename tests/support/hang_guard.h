// A test that hangs (an open that blocks on a FIFO, a walk round a link loop, a wait for a
// child that never answers) must fail fast and say which case hung, not hold its shard
// until the suite's time-out names nothing. A guard arms an alarm for the case it names;
// when the alarm rings the process prints the test and the case and ends with a failure.
// Guards nest: an inner case names itself and arms its own alarm, and on leaving gives the
// outer case its name and a fresh alarm back.
//
// The limits are far beyond what the slowest machine needs for the work they guard (opens,
// reads and short child programs), so only a hang meets them.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vorl_test {

inline constexpr unsigned kCaseHangSeconds = 30;

namespace hang_detail {

// Written before the alarm is armed and read only by the handler: the handler may touch
// nothing that allocates or locks.
inline char g_what[1024];
// The terminal's standard error, taken before any test captures fd 2: a hang while a test
// reads what the code under test prints must still be told.
inline const int g_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

inline void on_alarm(int)
{
    static const char head[] = "\nhung: no end within the case's time limit: ";
    const int fd = g_stderr >= 0 ? g_stderr : STDERR_FILENO;
    (void)!::write(fd, head, sizeof head - 1);
    (void)!::write(fd, g_what, std::strlen(g_what));
    (void)!::write(fd, "\n", 1);
    ::_exit(124);
}

inline void install_handler()
{
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        return true;
    }();
    (void)installed;
}

inline std::string current_test()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string("(no test)") : std::string(info->test_suite_name()) + "." + info->name();
}

inline void arm(const std::string& what, unsigned seconds)
{
    ::alarm(0);
    std::snprintf(g_what, sizeof g_what, "%s", what.c_str());
    install_handler();
    ::alarm(seconds);
}

} // namespace hang_detail

// Names the running case `what` (within the current test) for `seconds`.
class HangGuard {
public:
    explicit HangGuard(const std::string& what, unsigned seconds = kCaseHangSeconds)
        : outer_(hang_detail::g_what), outer_seconds_(outer_seconds())
    {
        const std::string test = hang_detail::current_test();
        hang_detail::arm(outer_.rfind(test, 0) == 0 ? outer_ + " / " + what : test + ": " + what, seconds);
        outer_seconds() = seconds;
    }
    ~HangGuard()
    {
        ::alarm(0);
        outer_seconds() = outer_seconds_;
        if (outer_seconds_ != 0)
            hang_detail::arm(outer_, outer_seconds_);
        else
            hang_detail::g_what[0] = '\0';
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    // The limit of the guard now armed; 0 with none.
    static unsigned& outer_seconds()
    {
        static unsigned seconds = 0;
        return seconds;
    }
    std::string outer_;
    unsigned outer_seconds_;
};

} // namespace vorl_test

// One case of a table: its trace and its hang guard, named alike (one per scope); a limit
// in seconds may follow the name.
#define VORL_HANG_CASE(what, ...)                                                                                      \
    SCOPED_TRACE(what);                                                                                                \
    const ::vorl_test::HangGuard vorl_hang_case_guard { std::string(what) __VA_OPT__(, ) __VA_ARGS__ }
