// Helpers of the memory-card tests: a temporary folder, whole files, and the Python card
// reader's report.
#pragma once

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cardtest {

namespace fs = std::filesystem;

using vorl_test::TempDir;

using vorl_test::read_file;
using vorl_test::write_file;

// The report of the Python card reader on a card file; out_dir receives the files' bytes.
// A reader that can't run fails the test.
inline std::string card_report(const std::string& card, const std::string& out_dir, const std::string& reader)
{
    const std::string cmd = "python3 '" + reader + "' '" + card + "' '" + out_dir + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    return out;
}

} // namespace cardtest
