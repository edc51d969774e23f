#pragma once

// Disc images for the ISO reader and loader tests, built by the fixture module, and the
// isoinfo listing they are checked against.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/port/host/host_test_util.h"

#include "base/owned_file.h"

namespace iso_test {

struct IsoEntry {
    std::string name; // as isoinfo prints it, with the version
    bool is_dir;
    uint32_t lba;
    uint32_t size;
};

struct IsoDir {
    std::string path; // "/", "/XA/", "/A/B/"
    std::vector<IsoEntry> entries; // without "." and ".."
};

// Runs a Python script with the fixture module imported as `di`, in `cwd`.
inline void run_fixture_python(const std::string& cwd, const std::string& script)
{
    std::string prelude = "import sys\nsys.path.insert(0, " + std::string("'") + host_test::fixtures_dir() +
        "')\nimport disc_image as di\n";
    host_test::RunResult r = host_test::run({"python3", "-c", prelude + script}, {}, cwd);
    ASSERT_EQ(r.code, 0) << r.err;
}

// One line of `isoinfo -l`, e.g.
//   "----------   0    0    0     100 Jan  1 2000 [     43 00]  F0000.DAT;1 "
inline bool parse_listing_line(const std::string& text, IsoEntry* e)
{
    size_t open = text.find('['), close = text.find(']');
    if (text.size() < 11 || open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::istringstream head(text.substr(0, open)), extent(text.substr(open + 1, close - open - 1));
    std::string mode, link, uid, gid;
    unsigned long size = 0, lba = 0;
    if (!(head >> mode >> link >> uid >> gid >> size) || !(extent >> lba))
        return false;
    std::string name = text.substr(close + 1);
    size_t first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
    if (first == std::string::npos)
        return false;
    *e = {name.substr(first, last - first + 1), mode[0] == 'd', uint32_t(lba), uint32_t(size)};
    return true;
}

// `isoinfo -l` of a plain ISO image, directory by directory in its order.
inline std::vector<IsoDir> isoinfo_listing(const std::string& iso)
{
    host_test::RunResult r = host_test::run({"isoinfo", "-l", "-i", iso});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<IsoDir> dirs;
    std::istringstream in(r.out);
    std::string text;
    const std::string heading = "Directory listing of ";
    while (std::getline(in, text)) {
        IsoEntry e;
        if (text.rfind(heading, 0) == 0)
            dirs.push_back({text.substr(heading.size()), {}});
        else if (!dirs.empty() && parse_listing_line(text, &e) && e.name != "." && e.name != "..")
            dirs.back().entries.push_back(e);
    }
    return dirs;
}

inline std::string isoinfo_extract(const std::string& iso, const std::string& path)
{
    host_test::RunResult r = host_test::run({"isoinfo", "-i", iso, "-x", path});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

using File = VorlFile;

inline File open_image(const std::string& path)
{
    File f(std::fopen(path.c_str(), "rb"));
    EXPECT_TRUE(f) << path;
    return f;
}

} // namespace iso_test
