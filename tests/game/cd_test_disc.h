// A game disc for tests of the CD loader and its users: files written to a raw 2352-byte
// image by the fixture builder, their start sectors as isoinfo lists them, and the image
// put in the drive, which runs its "VorlCD" thread at full speed. The drive tests' helpers
// bring the watchdog that ends a hung test process and the bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef VORL_HOST_TEST_BUILD_DIR
#define VORL_HOST_TEST_BUILD_DIR ""
#endif
#include "console/cd/vorl_cd.h"
#include "game/registry/game_types.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/port/host/host_test_util.h"

namespace cdtest {

using Bytes = std::vector<u8>;

struct DiscFile {
    int lba = -1;
    u32 size = 0;
};

class GameDisc {
public:
    // Files by their name in the root folder ("A.DAT").
    explicit GameDisc(const std::map<std::string, Bytes>& files)
    {
        std::vector<std::string> options = {"--iso"};
        for (const auto& [name, data] : files) {
            std::string local = dir_ / ("in_" + name);
            host_test::write_file(local, std::string(data.begin(), data.end()));
            options.push_back("--file");
            options.push_back(name + "=" + local);
        }
        std::string cue = host_test::make_disc(dir_.str(), options);
        std::string bin = host_test::bin_of(cue);
        std::string raw = host_test::read_file(bin);
        raw_.assign(raw.begin(), raw.end());
        list_with_isoinfo(dir_ / "disc1.iso");
        for (const auto& [name, data] : files)
            EXPECT_EQ(files_[name].size, data.size()) << name;
    }

    const DiscFile& file(const std::string& name) const { return files_.at(name); }
    const Bytes& raw() const { return raw_; }

    // Puts the image in the drive, unpaced.
    void insert() const
    {
        ZazE_CD_SetImageMemory(raw_.data(), raw_.size(), 0, 2352);
        vorl_cd_set_speed(0);
        vorl_cd_set_read_hook(nullptr, 0);
    }

private:
    void list_with_isoinfo(const std::string& iso)
    {
        host_test::RunResult r = host_test::run({"isoinfo", "-i", iso, "-l"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::regex line(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) \d+\]\s+([^;\s]+);1)");
        std::istringstream in(r.out);
        std::string text;
        std::smatch m;
        while (std::getline(in, text))
            if (std::regex_search(text, m, line))
                files_[m[3]] = {std::stoi(m[2]), static_cast<u32>(std::stoul(m[1]))};
    }

    host_test::TempDir dir_;
    Bytes raw_;
    std::map<std::string, DiscFile> files_;
};

using cd_test::insert_blank;
using cd_test::wait_for;

} // namespace cdtest
