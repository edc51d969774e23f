#pragma once

// A confined child program as its parent sees it: started beside the running program on
// bytes it reads from its standard input, its answer read from a pipe by a deadline, then
// reaped. Whatever a stranger's bytes do to the child, the parent reads a pipe and reaps a
// process.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct ConfinedChild {
    pid_t pid = -1;
    int out = -1; // the pipe the child writes
};

enum class ConfinedWait {
    Ready, // the descriptor can be used (or its other end has closed)
    TimedOut, // not by the deadline
    Failed, // it could not be waited on
    GivenUp, // a quit the player asked for (base/wait.h), or the give-up descriptor
};

// The program `name` in the folder of the running program.
std::string confined_program_beside(const char* name);

// The monotonic clock in milliseconds, in which deadlines are given.
int64_t confined_now_ms();

// Starts program with the arguments after its name, standard input from in_fd, standard
// output to a new pipe of about pipe_bytes (0: the system's size), standard error to
// /dev/null (what a child failing on a crafted file says is no line of the parent's), no
// environment, and default dispositions and no blocked signals, so that a child writing
// to a parent that has gone dies of SIGPIPE whatever the parent had set for itself. False
// with why: what (the child's name for the player) "cannot be started" and the reason.
bool confined_start(ConfinedChild* child, const std::string& program, const std::vector<std::string>& args,
                    int in_fd, int pipe_bytes, const std::string& what, std::string& why);

// Waits until fd is ready for events (POLLIN, POLLOUT) by the deadline. A quit the player
// asked for, or give_up (a descriptor, -1 for none) turning readable, ends the wait at once.
ConfinedWait confined_wait(int fd, short events, int give_up, int64_t deadline);

// How a reaped child ended: "died of signal 11 (Segmentation fault)", "stopped with exit
// code 3".
std::string confined_how_it_ended(int status);

// Ends the child and reaps it, and closes its pipe. One that was already ending (its pipe
// closed) is waited for, not killed, and how it ended is told; empty when it was still
// running and was stopped here.
std::string confined_stop(ConfinedChild* child, bool already_ending);
