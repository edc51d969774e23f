// The registered VLC wrappers decode a frame exactly as the movie decoder does when it is
// given the frame with the game's quantisers in its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "console/mdec/mdec.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/console/mdec/mdec_test_kit.h"
#include "tests/support/console_buffer.h"

namespace {

using namespace mdectest;

TEST(VlcWrappers, DecodeFrameMatchesTheDecoderWithTheGamesQuantisers)
{
    std::vector<uint16_t> table = run_level_table();
    vorl_test::ConsoleBuffers memory;
    vlc_build_table(reinterpret_cast<u8*>(memory.copy(table)));
    ASSERT_TRUE(mdec_vlc_is_ready());

    std::mt19937 rng(3);
    for (auto [q_luma, q_chroma] : {std::pair {1, 1}, std::pair {8, 3}, std::pair {31, 63}}) {
        std::vector<Block> blocks = random_blocks(rng, 6 * 20, 200, safe_level(63), &table);
        std::vector<uint8_t> frame = encode_vlc_frame(blocks, table, q_luma, q_chroma);
        int32_t n;
        memcpy(&n, frame.data() + 4, 4);
        ASSERT_GT(n, 0);
        size_t capacity = ((static_cast<size_t>(n + 63) >> 1) & ~size_t {31}) + 2;

        std::vector<uint32_t> expected(capacity, 0xDEADBEEF);
        int32_t words = mdec_vlc_decode(frame.data(), frame.size(), expected.data(), capacity);
        ASSERT_GT(words, 0);

        // The game's form: the count first, and the header word in front of it is
        // whatever the buffer held; the quantisers come from the game's variables. The
        // game's buffers hold 3n + 4 bytes from the count on.
        size_t held = std::max(frame.size() - 4, 3 * static_cast<size_t>(n) + 4);
        vorl_test::ConsoleBuffers buffers;
        uint32_t* codes = buffers.take<uint32_t>((held + 3) / 4);
        memcpy(codes, frame.data() + 4, frame.size() - 4);
        game_var<s16>(VAR_g_vlc_qscale_luma) = static_cast<s16>(0x100 | q_luma);
        game_var<s16>(VAR_g_vlc_qscale_chroma) = static_cast<s16>(0x700 | q_chroma);
        uint32_t* out = buffers.copy(std::vector<uint32_t>(capacity, 0xDEADBEEF));
        EXPECT_EQ(vlc_decode_frame(codes, out), 0);
        EXPECT_EQ(std::vector<uint32_t>(out, out + capacity), expected) << q_luma << "/" << q_chroma;
    }
}

TEST(VlcWrappers, EmptyOrMissingFramesFail)
{
    vorl_test::ConsoleBuffers memory;
    uint32_t* out = memory.take<uint32_t>(64);
    uint32_t* codes = memory.take<uint32_t>(2);
    for (int32_t n : {0, -1, INT32_MIN}) {
        codes[0] = static_cast<uint32_t>(n);
        EXPECT_EQ(vlc_decode_frame(codes, out), -1) << n;
    }
    codes[0] = 1;
    EXPECT_EQ(vlc_decode_frame(nullptr, out), -1);
    EXPECT_EQ(vlc_decode_frame(codes, nullptr), -1);
}

} // namespace
