#pragma once

// Running the system's helper programs (curl, tar, the file-dialog tools) straight from
// an argument list: no shell ever sees a path, a title or an address, so nothing in them
// can change what runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The full path of the program `name` on PATH (the first executable regular file), or the
// empty text when there is none. A name holding '/' is taken as it is when executable.
std::string tool_find(const std::string& name);

// Runs argv[0] (a path, as tool_find gives it) with the rest as its arguments, standard
// input from /dev/null and the program's own descriptors closed. With `out` the child's
// standard output is collected there (at most 1 MiB), else it shares the program's; with
// `quiet` its standard error goes to /dev/null. Returns the exit status, or -1 when the
// program could not be started or was ended by a signal. Waits for the child; safe on
// any thread.
int tool_run(const std::vector<std::string>& argv, std::string* out = nullptr, bool quiet = false);

// Runs `from` and `to` (paths, as tool_find gives them) with the standard output of `from`
// handed on to the standard input of `to`, at most max_bytes of it: when more comes both
// are ended. `from` reads /dev/null; standard error of both and the output of `to` go to
// /dev/null. The exit status of `to`, or -1 when either could not be started, `from`
// failed, more than max_bytes came or `to` stopped reading. `watch`, when set, sees every
// byte before `to` does, in order; when it answers false both are ended as for too many
// bytes. Waits for both; safe on any thread.
int tool_pipe(const std::vector<std::string>& from, const std::vector<std::string>& to, uint64_t max_bytes,
              const std::function<bool(const char*, size_t)>& watch = {});
