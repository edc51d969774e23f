// Finding and running helper programs without a shell.
#include "port/launcher/tool_run.h"
#include "base/env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 1 << 20;

bool is_executable_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The process groups of the tools running now, each led by the tool itself: a signal to
// the group reaches whatever the tool started too. Read by the signal handler, so a fixed
// table of atomics.
constexpr int kGroupsMax = 16;
std::atomic<pid_t> running_groups[kGroupsMax];
std::mutex handler_mutex;
int tools_running = 0; // under handler_mutex
struct sigaction before_tools; // the SIGTERM action in place before the first tool ran

void end_running_groups()
{
    for (std::atomic<pid_t>& group : running_groups)
        if (const pid_t pid = group.load(); pid > 0)
            ::kill(-pid, SIGKILL);
}

// A SIGTERM ends the tools first, then does what it did before they ran: the program's
// own handler, or the end of the process.
void on_terminate(int sig)
{
    end_running_groups();
    if (before_tools.sa_handler == SIG_IGN)
        return;
    if (before_tools.sa_handler == SIG_DFL || (before_tools.sa_flags & SA_SIGINFO)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    before_tools.sa_handler(sig);
}

// The program's end ends the tools still running: registered before main, so it runs
// after every exit handler of the program's own (one may wait for a job to finish).
[[maybe_unused]] const int ends_with_the_program = std::atexit(end_running_groups);

// The handler stands while any tool runs.
void watch_for_the_end(bool starting)
{
    std::lock_guard lock(handler_mutex);
    if (starting && tools_running++ == 0) {
        struct sigaction action = {};
        action.sa_handler = on_terminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &before_tools);
    } else if (!starting && --tools_running == 0) {
        ::sigaction(SIGTERM, &before_tools, nullptr);
    }
}

void group_started(pid_t pid)
{
    for (std::atomic<pid_t>& group : running_groups) {
        pid_t free = 0;
        if (group.compare_exchange_strong(free, pid))
            return;
    }
}

void group_ended(pid_t pid)
{
    for (std::atomic<pid_t>& group : running_groups) {
        pid_t mine = pid;
        if (group.compare_exchange_strong(mine, 0))
            return;
    }
}

// Whether the tool has ended; it stays unreaped, so its group's number is still its own.
bool has_ended(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads the pipe to its end, keeping at most kMaxOutput bytes (the rest is drained so the
// child never blocks on a full pipe). What the tool left running in its group may hold
// the pipe open: once the tool itself has ended, they are ended too.
void read_all(int fd, pid_t pid, std::string* out)
{
    char buf[4096];
    for (;;) {
        pollfd ready {fd, POLLIN, 0};
        const int n_ready = ::poll(&ready, 1, 100);
        if (n_ready == 0) {
            if (has_ended(pid))
                ::kill(-pid, SIGKILL);
            continue;
        }
        const ssize_t n = n_ready < 0 ? -1 : ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (out->size() < kMaxOutput)
            out->append(buf, std::min(size_t(n), kMaxOutput - out->size()));
    }
}

// Waits for the tool to end, then ends what it left running in its group: the tool is
// reaped only after that, so the group's number can't have been given to another.
int wait_for(pid_t pid)
{
    siginfo_t info {};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
    group_ended(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child starts with no signal blocked and the usual dispositions, whatever the
// calling thread had.
void spawn_attributes(posix_spawnattr_t* attr)
{
    posix_spawnattr_init(attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &defaults);
    // A group of its own, which the tool's own children join.
    posix_spawnattr_setpgroup(attr, 0);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

// Starts argv with standard input from `in` (/dev/null when -1) and standard output to
// `out` (the program's own when -1); the child's pid, or -1.
pid_t spawn_tool(const std::vector<std::string>& argv, int in, int out, bool quiet)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    spawn_attributes(&attr);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    group_started(pid);
    return pid;
}

} // namespace

std::string tool_find(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return is_executable_file(name) ? name : std::string();
    const char* path = env_text("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry would mean the working directory: never a place to run from.
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

int tool_run(const std::vector<std::string>& argv, std::string* out, bool quiet, int in)
{
    if (argv.empty())
        return -1;
    int pipe_fds[2] = {-1, -1};
    if (out && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    watch_for_the_end(true);
    const pid_t pid = spawn_tool(argv, in, out ? pipe_fds[1] : -1, quiet);
    if (out) {
        ::close(pipe_fds[1]);
        if (pid > 0)
            read_all(pipe_fds[0], pid, out);
        ::close(pipe_fds[0]);
    }
    const int status = pid > 0 ? wait_for(pid) : -1;
    watch_for_the_end(false);
    return status;
}
