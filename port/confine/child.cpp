// Starting, waiting for and reaping a confined child. The parent has threads (SDL's, the
// mixer's), so the child starts by posix_spawn, which runs nothing of the parent in the
// child before the child program replaces it.
#include "port/confine/child.h"

#include "base/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// A quit is asked for by a flag a signal sets, which no descriptor tells: a wait looks at
// it this often.
constexpr int kQuitLookMs = 50;

} // namespace

std::string confined_program_beside(const char* name)
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below. If the link can't be read, the bare name is returned, which posix_spawn takes
    // relative to the current directory, since it does not search PATH.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = 0;
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/" + name;
}

int64_t confined_now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Seconds are widened before multiplying, and the nanoseconds round down: 2 s and 345678901 ns
    // give 2345.
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool confined_start(ConfinedChild* child, const std::string& program, const std::vector<std::string>& args,
                    int in_fd, int pipe_bytes, const std::string& what, std::string& why)
{
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of any program started from here; the copy that dup2 makes
    // on the child's standard output does not carry the flag and so survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = what + " cannot be started: " + std::strerror(errno);
        return false;
    }
    if (pipe_bytes > 0)
        ::fcntl(pipe_fds[0], F_SETPIPE_SZ, pipe_bytes); // a smaller pipe only waits more often
    // These pointers borrow the strings of program and args, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so the message below is made
    // from err.
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now on either path; while it stayed open, reading the
    // pipe would never reach end of file after the child exits.
    if (err != 0) {
        ::close(pipe_fds[0]);
        why = what + " " + program + " cannot be started: " + std::strerror(err);
        return false;
    }
    child->pid = pid;
    child->out = pipe_fds[0];
    return true;
}

ConfinedWait confined_wait(int fd, short events, int give_up, int64_t deadline)
{
    for (;;) {
        if (wait_quit_requested())
            return ConfinedWait::GivenUp;
        // Counted afresh each round, so interrupted or short polls don't extend the deadline. With
        // 120 ms left the polls last at most about 50, 50 and 20 ms. A deadline already past times
        // out even if fd is ready.
        const int64_t left = deadline - confined_now_ms();
        if (left <= 0)
            return ConfinedWait::TimedOut;
        pollfd p[2] = {{fd, events, 0}, {give_up, POLLIN, 0}};
        const int r = ::poll(p, give_up >= 0 ? 2 : 1, (int)std::min<int64_t>(left, kQuitLookMs));
        if (r < 0 && errno != EINTR)
            return ConfinedWait::Failed;
        // Looked at before fd, so giving up wins when both are ready.
        if (r > 0 && give_up >= 0 && p[1].revents)
            return ConfinedWait::GivenUp;
        if (r > 0 && p[0].revents)
            return ConfinedWait::Ready;
    }
}

std::string confined_how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "died of signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status))
        return "stopped with exit code " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

std::string confined_stop(ConfinedChild* child, bool already_ending)
{
    std::string how;
    if (child->pid > 0) {
        // The child is not yet reaped, so its pid can't have passed to another process.
        if (!already_ending)
            ::kill(child->pid, SIGKILL);
        int status = 0;
        while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (already_ending)
            how = confined_how_it_ended(status);
    }
    if (child->out >= 0)
        ::close(child->out);
    // Cleared so that a second stop neither signals a reused pid nor closes a reused descriptor.
    child->pid = -1;
    child->out = -1;
    return how;
}
