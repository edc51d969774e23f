// Shared by the XA audio tests: sectors built by hand, the Python peer (fixture sectors,
// ffmpeg's decoding, the resampler reference), and whole files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/xa/xa.h"
#include "tests/support/file_bytes.h"

namespace xa_test {

using Sector = std::vector<uint8_t>;

// A raw XA audio sector: sub-header (file 1), coding byte, every group with the same
// eight parameter bytes and data bytes.
inline Sector sector(int coding, int channel, const std::vector<uint8_t>& params, uint8_t data, int submode = 0x64)
{
    Sector s(kRawSectorSize, 0);
    const uint8_t sub[4] = {1, (uint8_t)channel, (uint8_t)submode, (uint8_t)coding};
    for (int i = 0; i < 4; i++)
        s[16 + i] = s[20 + i] = sub[i];
    for (int g = 0; g < 18; g++) {
        uint8_t* group = &s[24 + 128 * g];
        for (int u = 0; u < 8; u++)
            group[4 + u] = params[u % params.size()];
        for (int i = 16; i < 128; i++)
            group[i] = data;
    }
    return s;
}

inline std::vector<uint8_t> read_file(const std::string& path) { return vorl_test::read_file_bytes(path); }

inline std::vector<int16_t> read_pcm(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (int16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return pcm;
}

inline void write_pcm(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::ofstream f(path, std::ios::binary);
    for (int16_t v : pcm) {
        const char b[2] = {(char)(v & 0xFF), (char)((uint16_t)v >> 8)};
        f.write(b, 2);
    }
}

// A fresh folder under the test's temporary directory.
inline std::string temp_folder(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vorl_xa_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Runs the peer script; a peer that can't run fails the test.
inline void run_peer(const std::string& args)
{
    const std::string cmd = std::string("python3 ") + VORL_XA_PEER + " " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " (python3 and ffmpeg must be installed)";
}

// Splits a file of raw sectors.
inline std::vector<Sector> sectors_of(const std::vector<uint8_t>& raw)
{
    std::vector<Sector> out;
    for (size_t at = 0; at + kRawSectorSize <= raw.size(); at += kRawSectorSize)
        out.emplace_back(raw.begin() + (long)at, raw.begin() + (long)(at + kRawSectorSize));
    return out;
}

} // namespace xa_test
