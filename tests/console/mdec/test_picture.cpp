// A whole picture through both halves: the test-side camera encoder, a variable-length
// frame, mdec_vlc_decode, then the MDEC slice by slice as the game's movie player takes
// it (one column of macroblocks per out-callback). The decoded picture must come back
// close to the source, which catches errors of layout, colour and sign that exact tests
// of single blocks can miss.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mdectest;

namespace {

const int k_width = 160;
const int k_height = 112;
const int k_column_words = (k_height / 16) * 768 / 4;

struct Player {
    std::vector<uint8_t> columns; // 24-bit macroblocks in decoding order
    size_t next = 0;
};
Player g_player;

void take_column(void)
{
    if (g_player.next >= g_player.columns.size())
        return;
    uint8_t* dest = g_player.columns.data() + g_player.next;
    g_player.next += (size_t)k_column_words * 4;
    DecDCTout(dest, k_column_words);
}

} // namespace

TEST(MoviePicture, EncodedPictureDecodesCloseToTheSource)
{
    std::vector<uint16_t> table = run_level_table();
    mdec_vlc_build(table.data());
    for (int q : {1, 4}) {
        std::vector<uint8_t> source = test_picture(k_width, k_height, 3);
        std::vector<Block> blocks = encode_picture(source, k_width, k_height, q);
        std::vector<uint8_t> frame = encode_vlc_frame(blocks, table, q, q);
        std::vector<uint32_t> rl(40000);
        ASSERT_GT(mdec_vlc_decode(frame.data(), frame.size(), rl.data(), rl.size()), 0);

        g_player = Player {};
        g_player.columns.resize((size_t)k_width * k_height * 3);
        DecDCTReset(0);
        DecDCToutCallback(take_column);
        DecDCTin(rl.data(), MDEC_MODE_24BIT);
        take_column();
        DecDCToutCallback(nullptr);
        ASSERT_EQ(g_player.next, g_player.columns.size());

        double total = 0;
        int worst = 0;
        const int rows = k_height / 16;
        for (int mb = 0; mb < (k_width / 16) * rows; mb++)
            for (int p = 0; p < 256; p++)
                for (int ch = 0; ch < 3; ch++) {
                    int x = (mb / rows) * 16 + p % 16, y = (mb % rows) * 16 + p / 16;
                    int got = g_player.columns[(size_t)mb * 768 + p * 3 + ch];
                    int want = source[((size_t)y * k_width + x) * 3 + ch];
                    total += std::abs(got - want);
                    worst = std::max(worst, std::abs(got - want));
                }
        double mean = total / ((double)k_width * k_height * 3);
        std::printf("quantiser %d: mean error %.2f, largest %d\n", q, mean, worst);
        EXPECT_LT(mean, q == 1 ? 3.0 : 5.0) << "quantiser " << q;
    }
}
