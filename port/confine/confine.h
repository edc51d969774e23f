#pragma once

// The confinement a child program enters before it looks at a stranger's bytes: only its
// three standard descriptors stay open, it dumps no core, its memory and processor time
// are limited, and a seccomp filter leaves it reading its standard input, writing its
// standard output and error, managing its memory and exiting. Any other system call ends
// the process.

#include <cstdint>
#include <string>

// Enters the confinement with at most cpu_seconds of processor time and address_space
// bytes of memory (not limited in a sanitizer's build, whose runtime reserves terabytes
// for its shadow); false, with why naming the step that failed, when it can't be entered,
// and the child must then not go on.
bool confine_enter(uint64_t cpu_seconds, uint64_t address_space, std::string& why);
