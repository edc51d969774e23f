#pragma once

// Helpers of the CD drive tests: the drive test disc built by the fixture scripts, the
// position bytes of a command, waits that give up, and a watchdog that ends a test
// process that hangs.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/cd/vorl_cd.h"
#include "tests/port/host/host_test_util.h"
#include "tests/support/wait_for.h"

namespace cd_test {

// A hung drive must end its test program, not stall the suite: each test has ten minutes,
// far beyond what the slowest machine needs, counted afresh as each test starts.
struct Watchdog : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { alarm(600); }
    void OnTestEnd(const ::testing::TestInfo&) override { alarm(0); }
};
inline const bool watchdog_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

struct FileInfo {
    int lba = 0;
    int sectors = 0;
    uint32_t size = 0;
};

struct SectorInfo {
    int lba;
    std::string kind; // "xa" or "movie"
    int file;
    int channel;
};

// The drive test disc: see tests/fixtures/cd_sectors.py.
struct DriveDisc {
    host_test::TempDir dir;
    std::string bin; // raw 2352-byte sectors
    std::string iso; // 2048-byte sectors
    std::string raw; // the .bin's bytes
    std::map<std::string, FileInfo> files;
    std::vector<SectorInfo> sectors;

    DriveDisc()
    {
        host_test::RunResult r =
            host_test::run({"python3", host_test::fixtures_dir() + "/cd_sectors.py", "--out", dir.str()});
        EXPECT_EQ(r.code, 0) << r.err;
        bin = dir / "drive.bin";
        iso = dir / "drive.iso";
        raw = host_test::read_file(bin);
        std::istringstream manifest(host_test::read_file(dir / "drive.txt"));
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            std::string first;
            in >> first;
            if (first == "SECTOR") {
                SectorInfo s;
                in >> s.lba >> s.kind >> s.file >> s.channel;
                sectors.push_back(s);
            } else {
                FileInfo f;
                in >> f.lba >> f.sectors >> f.size;
                files[first] = f;
            }
        }
    }

    // The user data of a file's sectors (2048 bytes each) out of the raw image.
    std::string user_data(const std::string& path) const
    {
        const FileInfo& f = files.at(path);
        std::string out;
        for (int i = 0; i < f.sectors; i++)
            out += raw.substr(size_t(f.lba + i) * 2352 + 24, 2048);
        return out;
    }

    int total_sectors() const { return int(raw.size() / 2352); }
};

// Test suites that share one drive test disc, built once per suite.
// A blank disc in the drive, so a disc's memory can go while the drive lives on for the
// tests after.
inline void insert_blank()
{
    static const uint8_t blank[2352] = {};
    ZazE_CD_SetImageMemory(blank, sizeof blank, 0, 2352);
}

class DriveDiscSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { disc_ = new DriveDisc; }
    static void TearDownTestSuite()
    {
        insert_blank();
        delete disc_;
        disc_ = nullptr;
    }
    static inline DriveDisc* disc_ = nullptr;
};

inline std::vector<uint8_t> loc(int lba)
{
    CdlLOC l;
    CdIntToPos(lba, &l);
    return {l.minute, l.second, l.sector, 0};
}

inline bool wait_for(const std::function<bool()>& done, int ms = 5000)
{
    return vorl_test::wait_for(done, std::chrono::milliseconds(ms));
}

} // namespace cd_test
