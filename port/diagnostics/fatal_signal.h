// The handler of fatal signals: one line naming the signal, the faulting instruction, the
// fault address and where the program is loaded, the backtrace's symbols, and an
// immediate end with 128 + the signal number. Everything it needs is prepared when it is
// installed, so the handler itself only formats into a stack buffer and calls write(2),
// backtrace and _exit.
#pragma once

#include <csignal>

// Installs the handler for SIGSEGV, SIGBUS, SIGABRT, SIGILL and SIGFPE, in that order.
void fatal_signal_install(void);

void on_fatal_signal(int sig, siginfo_t* info, void* context);
