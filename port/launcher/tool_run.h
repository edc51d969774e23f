#pragma once

// Running the system's helper programs (curl, tar, the file-dialog tools) straight from
// an argument list: no shell ever sees a path, a title or an address, so nothing in them
// can change what runs.

#include <string>
#include <vector>

// The full path of the program `name` on PATH (the first executable regular file), or the
// empty text when there is none. A name holding '/' is taken as it is when executable.
std::string tool_find(const std::string& name);

// Runs argv[0] (a path, as tool_find gives it) with the rest as its arguments, standard
// input from `in` (/dev/null when -1) and the program's own descriptors closed. With `out` the child's
// standard output is collected there (at most 1 MiB), else it shares the program's; with
// `quiet` its standard error goes to /dev/null. Returns the exit status, or -1 when the
// program could not be started or was ended by a signal. Waits for the child; safe on
// any thread.
// The child leads a process group of its own, which its own children join: when it ends,
// whatever it left running in the group is ended with it; a SIGTERM to the program while
// it runs, and the program's end, end the whole group (then the SIGTERM goes on to the
// program's own handler, or ends the program as it would have).
int tool_run(const std::vector<std::string>& argv, std::string* out = nullptr, bool quiet = false, int in = -1);
