// A quit ends the program even when its main thread is stuck in code that never asks
// whether to go on: each case forks a child that stalls one way, sends it the quit, and
// wants it gone with the exit code a quit gives, within a hang guard of seconds.
#include "base/fd_io.h"
#include "base/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Short in the children, so a watchdog that never fires shows long before the guard.
constexpr int kGraceMs = 300;
// A hang guard only: the watchdog acts after its grace; a child still there is stuck.
constexpr auto kHangGuard = std::chrono::seconds(20);

volatile unsigned long g_spins = 0;

[[noreturn]] void spin_in_c()
{
    for (;;)
        g_spins = g_spins + 1;
}

// A read nobody answers: SA_RESTART takes it up again after the quit's handler.
[[noreturn]] void stall_on_a_pipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(7);
    char byte;
    for (;;)
        [[maybe_unused]] ssize_t n = read(ends[0], &byte, 1);
}

struct Ended {
    bool exited = false;
    int code = -1;
    int signal = 0;
    double seconds = 0;
};

// Waits for the child up to the guard; a child still running is killed and so named.
Ended wait_for(pid_t child, Clock::time_point since)
{
    Ended e;
    const auto guard = since + kHangGuard;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > guard) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            e.seconds = -1;
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    e.seconds = std::chrono::duration<double>(Clock::now() - since).count();
    e.exited = WIFEXITED(status);
    e.code = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

// The child tells the parent it stands, so the quit comes while it is stuck.
pid_t start_child(void (*stall)(), int ready_fd)
{
    const pid_t child = fork();
    if (child == 0) {
        wait_quit_set_grace_ms(kGraceMs);
        wait_quit_signals_install();
        [[maybe_unused]] ssize_t n = write(ready_fd, "r", 1);
        stall();
    }
    return child;
}

void wait_ready(int fd)
{
    pollfd p {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the child never stood";
    char byte;
    ASSERT_EQ(read(fd, &byte, 1), 1);
}

struct Stall {
    const char* name;
    void (*stall)();
    int sig;
};

const Stall kStalls[] = {
    {"spinning in C, SIGTERM", spin_in_c, SIGTERM},
    {"spinning in C, SIGINT", spin_in_c, SIGINT},
    {"spinning in C, SIGHUP", spin_in_c, SIGHUP},
    {"a read nobody answers, SIGTERM", stall_on_a_pipe, SIGTERM},
};

} // namespace

TEST(QuitWatchdog, EachStallEndsWithinSecondsOfTheQuit)
{
    for (const Stall& s : kStalls) {
        SCOPED_TRACE(s.name);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = start_child(s.stall, ready[1]);
        ASSERT_GT(child, 0);
        wait_ready(ready[0]);
        const auto sent = Clock::now();
        kill(child, s.sig);
        const Ended e = wait_for(child, sent);
        close(ready[0]);
        close(ready[1]);
        ASSERT_GE(e.seconds, 0) << s.name << ": still running " << kHangGuard.count() << " s after the quit";
        EXPECT_TRUE(e.exited) << "ended by signal " << e.signal;
        EXPECT_EQ(e.code, 0);
        // Not before its grace: code that does end by itself is given its time.
        EXPECT_GE(e.seconds, kGraceMs / 1000.0);
    }
}

// The exit handlers run on a quit; one that never comes back (a thread's join, a device's
// close) is cut as the stuck main thread is.
TEST(QuitWatchdog, AnExitHandlerThatNeverReturnsIsCut)
{
    const pid_t child = fork();
    if (child == 0) {
        wait_quit_set_grace_ms(kGraceMs);
        wait_quit_watchdog_start();
        std::atexit(+[] { spin_in_c(); });
        wait_quit_request();
        std::exit(0);
    }
    ASSERT_GT(child, 0);
    const Ended e = wait_for(child, Clock::now());
    ASSERT_GE(e.seconds, 0) << "an exit handler held the quit for ever";
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0);
}

// A quit asked for before the watchdog stood is not lost.
TEST(QuitWatchdog, AQuitAskedBeforeTheWatchdogStartsIsActedOn)
{
    const pid_t child = fork();
    if (child == 0) {
        wait_quit_set_grace_ms(kGraceMs);
        wait_quit_request();
        wait_quit_watchdog_start();
        spin_in_c();
    }
    ASSERT_GT(child, 0);
    const Ended e = wait_for(child, Clock::now());
    ASSERT_GE(e.seconds, 0) << "the early quit was lost";
    EXPECT_EQ(e.code, 0);
}

// A file's replacement under way when the grace runs out is let finish: the watchdog
// ends the program only after the rename, so the file holds the new text whole.
TEST(QuitWatchdog, AReplacementUnderWayFinishesBeforeTheEnd)
{
    char folder[] = "/tmp/vorl-watchdog-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/card.mcd";
    ASSERT_TRUE(write_file_durably(target, "old", 3));
    const pid_t child = fork();
    if (child == 0) {
        wait_quit_set_grace_ms(kGraceMs);
        wait_quit_watchdog_start();
        // Held as a replacement holds it, past the grace, then the new file lands.
        wait_quit_hold();
        wait_quit_request();
        std::thread([target] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kGraceMs * 4));
            write_file_durably(target, "new", 3);
            wait_quit_release();
        }).detach();
        spin_in_c();
    }
    ASSERT_GT(child, 0);
    const Ended e = wait_for(child, Clock::now());
    ASSERT_GE(e.seconds, 0);
    EXPECT_EQ(e.code, 0);
    std::string text;
    char buffer[16] = {};
    const int fd = open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    text.assign(buffer, size_t(read(fd, buffer, sizeof buffer)));
    close(fd);
    EXPECT_EQ(text, "new") << "the quit cut the replacement";
    std::string cleanup = std::string("rm -rf ") + folder;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}
