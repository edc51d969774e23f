// How much memory a piece of work holds at its peak, for tests that show a file's size does
// not turn into memory: the work runs in a child process, whose resident high-water mark
// is read before and after. Nothing is timed.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace vorl_test {

// The process's resident high-water mark in bytes, from /proc/self/status; -1 when unknown.
inline int64_t resident_peak_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return int64_t(std::stoll(line.substr(6))) * 1024;
    }
    return -1;
}

// By how many bytes running `work` in a child raised its resident high-water mark; -1
// (with a test failure) when the child could not be run or measured. The child ends with
// _exit, so nothing of it outlives the work.
inline int64_t peak_memory_growth(const std::function<void()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const int64_t before = resident_peak_bytes();
        work();
        const int64_t after = resident_peak_bytes();
        const int64_t growth = before < 0 || after < 0 ? -1 : after - before;
        const ssize_t written = ::write(channel[1], &growth, sizeof growth);
        ::_exit(written == sizeof growth ? 0 : 1);
    }
    ::close(channel[1]);
    int64_t growth = -1;
    const ssize_t got = child > 0 ? ::read(channel[0], &growth, sizeof growth) : -1;
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (child < 0 || got != sizeof growth || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || growth < 0) {
        ADD_FAILURE() << "the work could not be measured in a child process";
        return -1;
    }
    return growth;
}

} // namespace vorl_test
