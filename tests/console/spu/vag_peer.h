// ffmpeg as the peer decoder of SPU-ADPCM blocks, for the SPU and sound library tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// ffmpeg's SPU-ADPCM decoder over the blocks, through a mono VAG file: "VAGp", version,
// size and rate big-endian, a name, then the blocks.
inline std::vector<int16_t> ffmpeg_decode_vag(const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> vag = {'V', 'A', 'G', 'p', 0, 0, 0, 0x20, 0, 0, 0, 0};
    const uint32_t size = (uint32_t)blocks.size();
    const uint32_t rate = 44100;
    for (int s = 24; s >= 0; s -= 8)
        vag.push_back((uint8_t)(size >> s));
    for (int s = 24; s >= 0; s -= 8)
        vag.push_back((uint8_t)(rate >> s));
    vag.resize(48, 0);
    vag.insert(vag.end(), blocks.begin(), blocks.end());

    char dir[] = "/tmp/vorl_vagXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/encoded.vag";
    const std::string out = std::string(dir) + "/decoded.raw";
    FILE* f = std::fopen(in.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    EXPECT_EQ(std::fwrite(vag.data(), 1, vag.size(), f), vag.size());
    std::fclose(f);
    const std::string cmd = "ffmpeg -nostdin -v error -y -f vag -i " + in + " -f s16le " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg must be installed (deps/mdec.txt)";
    std::vector<int16_t> decoded(blocks.size() / 16 * 28 + 1);
    f = std::fopen(out.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) {
        decoded.resize(std::fread(decoded.data(), 2, decoded.size(), f));
        std::fclose(f);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return decoded;
}
