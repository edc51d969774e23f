#pragma once

// Helpers of the packs, gallery and launcher tests: the host tests' folders, files and child processes, the
// media disc fixture and a data folder that the tests choose.

#include "tests/port/host/host_test_util.h"

#include <cstdlib>
#include <string>

namespace launcher_test {

using host_test::read_file;
using host_test::run;
using host_test::TempDir;
using host_test::write_file;
namespace fs = std::filesystem;

// The folder holding disc1.bin, disc2.bin and layout.txt of the media disc fixture. The
// images are made once per version of the script and shared by every test process: a
// process that makes them writes a folder of its own and renames it into place.
inline std::string media_discs()
{
    const std::string script = std::string(VORL_PACKS_TEST_DIR) + "/media_discs.py";
    const std::string build = std::getenv("VORL_BUILD_DIR") ? std::getenv("VORL_BUILD_DIR") : VORL_HOST_TEST_BUILD_DIR;
    const std::string dir = build + "/test_media_discs-" + std::to_string(std::hash<std::string> {}(read_file(script)));
    if (fs::exists(dir + "/layout.txt"))
        return dir;
    const std::string temp = dir + ".tmp" + std::to_string(getpid());
    const host_test::RunResult r = run({"python3", script, "--out", temp});
    EXPECT_EQ(r.code, 0) << r.err;
    std::error_code ec;
    fs::rename(temp, dir, ec);
    fs::remove_all(temp, ec); // another process was first
    return dir;
}

// The data folder is computed once per process, so each test program points it at one
// folder of its own before the first use and the tests work below it. Its name holds a
// blank and both quotes, so any path handed on through a shell would break.
inline const std::string& data_folder()
{
    static TempDir top;
    static const std::string root = top / "it's a \"data\" dir";
    static const bool set = [] {
        fs::create_directories(root);
        return setenv("VORL_DATA_DIR", (root + "/").c_str(), 1) == 0;
    }();
    (void)set;
    return root;
}

// The system's own copy of a tool, whatever PATH holds.
inline std::string real_tool(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return std::string(dir) + name;
    ADD_FAILURE() << name << " is not installed";
    return name;
}

} // namespace launcher_test
