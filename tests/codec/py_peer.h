// Runs the Python peers that sit beside these tests. Python is an independent
// implementation we compare against, so a test that needs it fails when it is missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures_dir.h"
#include "tests/support/temp_dir.h"

namespace py_peer {

// A compiler cache may record the source path relative to its base folder; the fixtures
// folder given to every test then leads to the scripts.
inline std::string here()
{
    std::string f = __FILE__;
    if (!f.empty() && f[0] == '/')
        return f.substr(0, f.find_last_of('/') + 1);
    return vorl_test::fixtures_dir() + "/../codec/";
}

// A scratch file removed when it goes out of scope.
struct TempFile {
    std::string path;
    TempFile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorl-codec-XXXXXX").string();
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0)
            close(fd);
        path = tmpl;
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

using vorl_test::write_file;
inline std::vector<uint8_t> read_file(const std::string& path) { return vorl_test::read_file_bytes(path); }

// Runs "python3 <script beside the tests> <args>"; returns the exit status.
inline int run(const std::string& script, const std::string& args)
{
    std::string cmd = "python3 '" + here() + script + "' " + args;
    int rc = std::system(cmd.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

} // namespace py_peer
