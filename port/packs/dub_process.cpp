// Starting, reading and reaping the dub decoder. The game has threads (SDL's, the mixer's),
// so the decoder starts by posix_spawn, which runs nothing of the game in the child before
// the decoder program replaces it.
#include "port/packs/dub_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/wait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr int kPipeBytes = 1 << 20; // about three seconds of decoded stereo at 44100 Hz

// Built on first use: a test program names its decoder while statics start.
std::string& program_slot()
{
    static std::string program;
    return program;
}

std::string beside_this_program()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "vorl-dub-decoder";
    self[n] = 0;
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/vorl-dub-decoder";
}

std::atomic<int> deadline_ms {0}; // 0: kDubDecoderDeadlineMs

int answer_ms()
{
    const int ms = deadline_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : kDubDecoderDeadlineMs;
}

int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A quit is asked for by a flag a signal sets, which no descriptor tells: a wait looks at
// it this often.
constexpr int kQuitLookMs = 50;

// Waits until fd can be read (data or its end) by the deadline: Ok, or why not.
DubDecoderRead readable_by(const DubDecoderProcess* process, int64_t deadline)
{
    for (;;) {
        if (wait_quit_requested())
            return DubDecoderRead::GivenUp;
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return DubDecoderRead::TimedOut;
        pollfd p[2] = {{process->out, POLLIN, 0}, {process->give_up, POLLIN, 0}};
        const int r = ::poll(p, process->give_up >= 0 ? 2 : 1, (int)std::min<int64_t>(left, kQuitLookMs));
        if (r < 0 && errno != EINTR)
            return DubDecoderRead::Failed;
        if (r > 0 && p[1].revents)
            return DubDecoderRead::GivenUp;
        if (r > 0)
            return DubDecoderRead::Ok;
    }
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "died of signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status))
        return "stopped with exit code " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

} // namespace

const std::string& dub_decoder_program()
{
    std::string& program = program_slot();
    if (program.empty())
        program = beside_this_program();
    return program;
}

void dub_decoder_use(const std::string& program) { program_slot() = program; }

bool dub_decoder_start(DubDecoderProcess* process, int file_fd, uint64_t file_size, int64_t start_ms,
                       std::string& why)
{
    int pipe_fds[2];
    if (::lseek(file_fd, 0, SEEK_SET) != 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        why = std::string("the decoder cannot be started: ") + std::strerror(errno);
        return false;
    }
    ::fcntl(pipe_fds[0], F_SETPIPE_SZ, kPipeBytes); // a smaller pipe only waits more often
    const std::string& program = dub_decoder_program();
    const std::string size = std::to_string(file_size), ms = std::to_string(start_ms < 0 ? 0 : start_ms);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(size.c_str()),
                    const_cast<char*>(ms.c_str()), nullptr};
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, file_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // What a failing decoder says (the C library's or a sanitizer's report on a crafted
    // file) is no line of the game's: the "dub: " line tells the player, and the decoder
    // run by hand on the file tells a developer.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    // Default dispositions and no blocked signals: a decoder writing to a game that has
    // gone dies of SIGPIPE, whatever the game had set for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    if (err != 0) {
        ::close(pipe_fds[0]);
        why = "the decoder " + program + " cannot be started: " + std::strerror(err);
        return false;
    }
    process->pid = pid;
    process->out = pipe_fds[0];
    return true;
}

int64_t dub_decoder_answer_deadline() { return now_ms() + answer_ms(); }

void dub_decoder_set_deadline_ms(int ms) { deadline_ms.store(ms, std::memory_order_relaxed); }

DubDecoderRead dub_decoder_read(const DubDecoderProcess* process, void* into, size_t size, int64_t deadline)
{
    char* p = static_cast<char*>(into);
    while (size > 0) {
        const DubDecoderRead ready = readable_by(process, deadline);
        if (ready != DubDecoderRead::Ok)
            return ready;
        const ssize_t n = ::read(process->out, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return DubDecoderRead::Failed;
        if (n == 0)
            return DubDecoderRead::Closed;
        p += n;
        size -= (size_t)n;
    }
    return DubDecoderRead::Ok;
}

bool dub_decoder_answering(const DubDecoderProcess* process, int64_t deadline)
{
    return readable_by(process, deadline) == DubDecoderRead::Ok;
}

int dub_decoder_give_up_open() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void dub_decoder_give_up(int give_up)
{
    const uint64_t one = 1;
    if (give_up >= 0 && ::write(give_up, &one, sizeof one) < 0) {
        // Full only after 2^64 - 2 signals: it is readable already.
    }
}

std::string dub_decoder_stop(DubDecoderProcess* process, bool already_ending)
{
    std::string how;
    if (process->pid > 0) {
        if (!already_ending)
            ::kill(process->pid, SIGKILL);
        int status = 0;
        while (::waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (already_ending)
            how = how_it_ended(status);
    }
    if (process->out >= 0)
        ::close(process->out);
    process->pid = -1;
    process->out = -1;
    return how;
}

std::string dub_decoder_read_problem(DubDecoderRead result)
{
    switch (result) {
    case DubDecoderRead::Ok:
        break;
    case DubDecoderRead::Closed:
        return "the decoder ended without finishing";
    case DubDecoderRead::TimedOut:
        return "the decoder hung (no answer within " + std::to_string(answer_ms() / 1000) + " s)";
    case DubDecoderRead::GivenUp:
        return "the wait for the decoder was given up";
    case DubDecoderRead::Failed:
        return std::string("the decoder's pipe could not be read: ") + std::strerror(errno);
    }
    return "";
}
