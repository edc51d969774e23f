#pragma once

// Helpers of the launcher tests: the host tests' folders, files and child processes, the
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

// Writes disc1.bin, disc2.bin and layout.txt of the media disc fixture into dir.
inline void make_media_discs(const std::string& dir)
{
    const host_test::RunResult r =
        run({"python3", std::string(VORL_LAUNCHER_TEST_DIR) + "/media_discs.py", "--out", dir});
    ASSERT_EQ(r.code, 0) << r.err;
}

// The data folder is computed once per process, so each test program points it at one
// folder of its own before the first use and the tests work below it.
inline const TempDir& data_folder()
{
    static TempDir dir;
    static const bool set = setenv("VORL_DATA_DIR", dir.str().c_str(), 1) == 0;
    (void)set;
    return dir;
}

} // namespace launcher_test
