#pragma once

// Helpers shared by the host runtime tests: temporary folders, files, child processes and
// the disc fixture builder.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures_dir.h"

namespace host_test {

namespace fs = std::filesystem;

using vorl_test::TempDir;

// Names of temporary files left in a folder: the durable writers' ".vorl-write-<pid>-<n>",
// and "import.tmp", the fixed name a shared copy would have.
inline std::vector<std::string> import_temp_files(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".vorl-write-", 0) == 0 || name == "import.tmp")
            names.push_back(name);
    }
    return names;
}

using vorl_test::read_file;
using vorl_test::write_file;

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with the extra environment (an empty value sets the variable empty; the
// value "\x01unset" removes it) in cwd, collecting standard output and error. Everything
// the child needs is made before the fork: the test program has threads of its own (a
// detached tool thread may be spawning at that moment), so the child only changes folder,
// points its output at the files and starts the program.
inline RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     const std::string& cwd = "")
{
    TempDir io;
    const std::string out_path = io / "out", err_path = io / "err";
    // A test program started again for one of its own tests must run that test, whichever
    // shard of the program this process is.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars.erase("GTEST_TOTAL_SHARDS");
    vars.erase("GTEST_SHARD_INDEX");
    // The test build's own variables are not the program's: it would name them as unknown.
    if (!argv.empty() && std::filesystem::path(argv[0]).filename() == "vorl") {
        vars.erase("VORL_FIXTURES");
        vars.erase("VORL_BUILD_DIR");
    }
    for (const auto& [k, v] : env) {
        if (v == "\x01unset")
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : vars)
        entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

inline std::string fixtures_dir()
{
    return vorl_test::fixtures_dir();
}

// The built program, as the test's build folder has it.
inline std::string vorl_program()
{
    const char* d = std::getenv("VORL_BUILD_DIR");
    return std::string(d ? d : VORL_HOST_TEST_BUILD_DIR) + "/vorl";
}

// Builds a disc fixture with make_disc.py; returns the .cue path (the .bin sits beside it).
inline std::string make_disc(const std::string& out_dir, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"python3", fixtures_dir() + "/make_disc.py", "--out", out_dir};
    argv.insert(argv.end(), options.begin(), options.end());
    RunResult r = run(argv);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string cue = r.out;
    while (!cue.empty() && (cue.back() == '\n' || cue.back() == '\r'))
        cue.pop_back();
    return cue;
}

inline std::string bin_of(const std::string& cue) { return cue.substr(0, cue.size() - 4) + ".bin"; }

// SHA-1 of a file by the coreutils tool.
inline std::string sha1sum_of(const std::string& path)
{
    RunResult r = run({"sha1sum", path});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, 40);
}

} // namespace host_test
