// Runs the Python peers that sit beside these tests. Python is an independent
// implementation we compare against, so a test that needs it fails when it is missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include "tests/support/fixtures_dir.h"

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
        char tmpl[] = "/tmp/vorl-codec-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        path = tmpl;
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs "python3 <script beside the tests> <args>"; returns the exit status.
inline int run(const std::string& script, const std::string& args)
{
    std::string cmd = "python3 '" + here() + script + "' " + args;
    int rc = std::system(cmd.c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

} // namespace py_peer
