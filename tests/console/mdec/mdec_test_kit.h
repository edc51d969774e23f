// Test-side encoders for the movie decoder: the game's variable-length frames, raw
// run-length streams, and the standard movie layout in raw CD sectors that ffmpeg reads.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mdectest {

// One 8x8 block before encoding: DC value (signed 10-bit) and (run, level) pairs.
struct Block {
    int dc = 0;
    std::vector<std::pair<int, int>> ac;
};

// 111 distinct run/level words with nonzero levels, as the game supplies them.
std::vector<uint16_t> run_level_table();

// A frame in the game's layout (8-byte header, MSB-first bitstream); blocks come in
// macroblocks of six, the first two of each with the chroma quantiser.
std::vector<uint8_t> encode_vlc_frame(const std::vector<Block>& blocks, const std::vector<uint16_t>& table, int q_luma,
                                      int q_chroma);

// The run/level words in the order of the code set that MPEG-1 (and the standard movie
// layout) gives them, so that frames built with it carry the standard's codes.
std::vector<uint16_t> mpeg1_run_level_table();

// A frame in the standard movie layout like encode_standard_frame, but with the standard's
// short codes wherever a coefficient has one (the same codes a game frame built with
// mpeg1_run_level_table carries); only the rest are escapes.
std::vector<uint8_t> encode_standard_vlc_frame(const std::vector<Block>& blocks, int q);

// Number of run-length codes a list of blocks yields (DC words and block ends included).
int code_count(const std::vector<Block>& blocks);

// The run-length codes of the blocks, without command word or padding.
std::vector<uint16_t> rl_codes(const std::vector<Block>& blocks, int q_luma, int q_chroma);

// A run-length stream: command (its count bits are filled in) and the codes, padded with
// block ends to a whole number of words.
std::vector<uint32_t> rl_stream(uint32_t command, std::vector<uint16_t> codes);

// A frame in the standard movie layout (one quantiser, 16-bit little-endian words read
// MSB first, every coefficient written as an escape with a 10-bit level).
std::vector<uint8_t> encode_standard_frame(const std::vector<Block>& blocks, int q);

// Raw 2352-byte movie sectors holding the frames in order.
std::vector<uint8_t> movie_sectors(const std::vector<std::vector<uint8_t>>& frames, int width, int height);

// Random blocks: DC within -dc_max..dc_max, levels within -max_level..max_level, every
// coefficient inside the block. With a table, about half the coefficients are its pairs.
std::vector<Block> random_blocks(std::mt19937& rng, int count, int dc_max, int max_level,
                                 const std::vector<uint16_t>* table = nullptr);

// An RGB picture (3 bytes a pixel, width and height multiples of 16) encoded as a camera
// would: colour space conversion, 2x2 chroma averaging, forward transform and
// quantisation with quantiser q (1..63). Macroblocks run down each column first, six
// blocks each (Cr, Cb, Y0..Y3); levels stay within -256..255.
std::vector<Block> encode_picture(const std::vector<uint8_t>& rgb, int width, int height, int q);

// Frame f of a moving test picture: gradients, a drifting ring pattern and fine detail.
std::vector<uint8_t> test_picture(int width, int height, int f);

// Largest level whose dequantised value stays within -1024..1023 at any position for
// quantiser q (the largest matrix weight is 83).
inline int safe_level(int q) { return (1023 * 8 - 4) / (83 * q); }

} // namespace mdectest
