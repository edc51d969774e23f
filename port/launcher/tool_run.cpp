// Finding and running helper programs without a shell.
#include "port/launcher/tool_run.h"
#include "base/env.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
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

// Reads the pipe to its end, keeping at most kMaxOutput bytes (the rest is drained so the
// child never blocks on a full pipe).
void read_all(int fd, std::string* out)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (out->size() < kMaxOutput)
            out->append(buf, std::min(size_t(n), kMaxOutput - out->size()));
    }
}

int wait_for(pid_t pid)
{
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
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
    return rc == 0 ? pid : -1;
}

// Hands every byte of `from` on to `to` while no more than max_bytes have come and
// `watch` (when set) takes them; false when more came, `watch` refused or `to` stopped
// taking them.
bool relay(int from, int to, uint64_t max_bytes, const std::function<bool(const char*, size_t)>& watch)
{
    char buf[65536];
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        total += uint64_t(n);
        if (total > max_bytes || (watch && !watch(buf, size_t(n))))
            return false;
        for (ssize_t done = 0; done < n;) {
            // A socket, so that a reader gone away is an error here, never a SIGPIPE.
            const ssize_t m = ::send(to, buf + done, size_t(n - done), MSG_NOSIGNAL);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return false;
            done += m;
        }
    }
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

int tool_run(const std::vector<std::string>& argv, std::string* out, bool quiet)
{
    if (argv.empty())
        return -1;
    int pipe_fds[2] = {-1, -1};
    if (out && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = spawn_tool(argv, -1, out ? pipe_fds[1] : -1, quiet);
    if (out) {
        ::close(pipe_fds[1]);
        if (pid > 0)
            read_all(pipe_fds[0], out);
        ::close(pipe_fds[0]);
    }
    return pid > 0 ? wait_for(pid) : -1;
}

int tool_pipe(const std::vector<std::string>& from, const std::vector<std::string>& to, uint64_t max_bytes,
              const std::function<bool(const char*, size_t)>& watch)
{
    if (from.empty() || to.empty())
        return -1;
    int pipe_fds[2] = {-1, -1}, socket_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_fds) != 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    // Their words would land on the terminal, unseen by a player in the launcher: the
    // exit status says how it went.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t writer = nowhere >= 0 ? spawn_tool(from, -1, pipe_fds[1], true) : -1;
    const pid_t reader = writer > 0 ? spawn_tool(to, socket_fds[1], nowhere, true) : -1;
    ::close(pipe_fds[1]);
    ::close(socket_fds[1]);
    if (nowhere >= 0)
        ::close(nowhere);
    const bool whole = reader > 0 && relay(pipe_fds[0], socket_fds[0], max_bytes, watch);
    ::close(pipe_fds[0]);
    ::close(socket_fds[0]);
    for (pid_t pid : {writer, reader})
        if (pid > 0 && !whole)
            ::kill(pid, SIGKILL);
    const int written = writer > 0 ? wait_for(writer) : -1;
    const int read = reader > 0 ? wait_for(reader) : -1;
    return whole && written == 0 ? read : -1;
}
