// Differential test of the MDEC stage against ffmpeg's decoder of the console's movie
// format. The same blocks are written as standard movie frames in raw CD sectors for
// ffmpeg and as run-length streams for our decoder, which runs in 8-bit grey mode so that
// every block can be compared with ffmpeg's full-range planes.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace mdectest;
namespace fs = std::filesystem;

namespace {

const int k_width = 80;
const int k_height = 64;
const int k_macroblocks = (k_width / 16) * (k_height / 16);

bool find_ffmpeg()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path p = fs::path(dir.empty() ? "." : dir) / "ffmpeg";
        if (access(p.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

fs::path make_temp_dir()
{
    std::string tmpl = (fs::temp_directory_path() / "vorl-mdec-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return {};
    return tmpl;
}

std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Our 8-bit grey output of one frame's blocks, one 64-byte unit per block.
std::vector<uint8_t> decode_ours(const std::vector<Block>& blocks, int q)
{
    std::vector<uint32_t> stream = rl_stream(0x20000000, rl_codes(blocks, q, q));
    DecDCTReset(0);
    DecDCTin(stream.data(), 0);
    std::vector<uint8_t> out(blocks.size() * 64);
    DecDCTout(out.data(), (int)out.size() / 4);
    return out;
}

struct Plane {
    const uint8_t* data;
    int stride;
    int x, y; // top-left of the 8x8 area
};

// Planes and positions of block b (Cr, Cb, Y0..Y3) of macroblock mb in a yuvj420p frame.
// Macroblocks run down each column first.
Plane block_area(const uint8_t* frame, int mb, int b)
{
    int rows = k_height / 16;
    int mx = (mb / rows) * 16, my = (mb % rows) * 16;
    const uint8_t* y_plane = frame;
    const uint8_t* u_plane = y_plane + k_width * k_height;
    const uint8_t* v_plane = u_plane + (k_width / 2) * (k_height / 2);
    if (b == 0)
        return {v_plane, k_width / 2, mx / 2, my / 2};
    if (b == 1)
        return {u_plane, k_width / 2, mx / 2, my / 2};
    return {y_plane, k_width, mx + ((b - 2) & 1) * 8, my + ((b - 2) >> 1) * 8};
}

} // namespace

TEST(MdecAgainstFfmpeg, RandomBlocksAgreeWithinTwo)
{
    ASSERT_TRUE(find_ffmpeg()) << "ffmpeg is not installed (package ffmpeg): the differential test of "
                                  "the movie decoder against ffmpeg's decoder can't run";
    fs::path dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());

    std::mt19937 rng(2024);
    const int quantisers[] = {1, 2, 3, 5, 8, 13, 31};
    std::vector<std::vector<Block>> frames_blocks;
    std::vector<std::vector<uint8_t>> frames;
    for (int q : quantisers) {
        frames_blocks.push_back(random_blocks(rng, k_macroblocks * 6, 511, safe_level(q)));
        frames.push_back(encode_standard_frame(frames_blocks.back(), q));
    }
    std::vector<uint8_t> sectors = movie_sectors(frames, k_width, k_height);
    {
        std::ofstream out(dir / "movie.str", std::ios::binary);
        out.write((const char*)sectors.data(), (std::streamsize)sectors.size());
    }
    std::string cmd = "ffmpeg -v error -nostdin -y -f psxstr -i '" + (dir / "movie.str").string() +
        "' -f rawvideo -pix_fmt yuvj420p '" + (dir / "movie.yuv").string() + "' 2> '" + (dir / "ffmpeg.log").string() +
        "'";
    int rc = std::system(cmd.c_str());
    std::vector<uint8_t> yuv = read_file(dir / "movie.yuv");
    std::vector<uint8_t> log = read_file(dir / "ffmpeg.log");
    fs::remove_all(dir);
    const size_t frame_bytes = (size_t)k_width * k_height * 3 / 2;
    ASSERT_EQ(rc, 0) << std::string(log.begin(), log.end());
    ASSERT_EQ(yuv.size(), frame_bytes * frames.size()) << std::string(log.begin(), log.end());

    int worst = 0;
    long off = 0, samples = 0;
    for (size_t f = 0; f < frames.size(); f++) {
        std::vector<uint8_t> ours = decode_ours(frames_blocks[f], quantisers[f]);
        for (int mb = 0; mb < k_macroblocks; mb++)
            for (int b = 0; b < 6; b++) {
                Plane p = block_area(yuv.data() + f * frame_bytes, mb, b);
                for (int k = 0; k < 64; k++) {
                    int theirs = p.data[(p.y + k / 8) * p.stride + p.x + k % 8];
                    int d = std::abs(ours[(size_t)(mb * 6 + b) * 64 + k] - theirs);
                    worst = std::max(worst, d);
                    off += d != 0;
                    samples++;
                    ASSERT_LE(d, 2) << "q " << quantisers[f] << " macroblock " << mb << " block " << b << " sample "
                                    << k;
                }
            }
    }
    std::printf("largest difference %d, %.1f%% of %ld samples differ\n", worst, 100.0 * (double)off / (double)samples,
                samples);
}
