// Variable-length frames: table build and self-test, exact frames, a round trip through
// the test-side encoder, and frames that must fail without touching memory they do not own.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mdectest;

namespace {

// Decodes variable-length frames into run-level words and checks the codes, the padding and the
// return value, which is the number of words written or -1 on failure. The fixture builds the
// decoder's table before each test, decode fills out_ and runs the decoder on it, and codes_out
// reads the codes behind the command word. Expected codes come from literals or from rl_codes
// filled up by padded, while frames come from the test-side encoder or are damaged copies of its
// output. The built table outlives a single call, so the test that breaks it builds a good one
// again.
class Vlc : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_ = run_level_table();
        mdec_vlc_build(table_.data());
        ASSERT_TRUE(mdec_vlc_is_ready());
    }

    // Decodes into a buffer of exactly `words` words, so ASan sees any overrun.
    int32_t decode(const std::vector<uint8_t>& frame, size_t words)
    {
        // The fill pattern marks words the decoder left alone, so a test can check the one after
        // the last.
        out_.assign(words, 0xDEADBEEF);
        return mdec_vlc_decode(frame.data(), frame.size(), out_.data(), words);
    }

    std::vector<uint16_t> codes_out(int32_t words) const
    {
        // The word count includes the command word, and each further word holds two codes: 33
        // words give 64 codes. Call it only after decode has succeeded, since -1 would make a
        // nonsensical size.
        std::vector<uint16_t> c((size_t)(words - 1) * 2);
        std::memcpy(c.data(), out_.data() + 1, c.size() * 2);
        return c;
    }

    std::vector<uint16_t> table_;
    std::vector<uint32_t> out_;
};

std::vector<uint16_t> padded(std::vector<uint16_t> codes)
{
    // Fills up to a multiple of 64 codes, or 32 words, with end codes: 12 become 64, 65 become
    // 128, and an exact multiple stays as it is.
    while (codes.size() % 64)
        codes.push_back(0xFE00);
    return codes;
}

// One macroblock of DC-only blocks.
std::vector<Block> dc_macroblock(std::initializer_list<int> dcs)
{
    std::vector<Block> blocks;
    for (int dc : dcs)
        blocks.push_back(Block {dc, {}});
    return blocks;
}

} // namespace

TEST_F(Vlc, DcOnlyFrameDecodesToKnownCodes)
{
    // Luma quantiser 2, chroma 1, n 12; DC values 6, -6, 2, 10, 100, -100.
    const std::vector<uint8_t> frame = {0x02, 0x01, 0x00, 0x38, 0x0c, 0x00, 0x00, 0x00, 0x01,
                                        0xaf, 0xea, 0x00, 0xa0, 0x2a, 0x19, 0x2e, 0x72};
    ASSERT_EQ(decode(frame, 64), 33);
    EXPECT_EQ(out_[0], 0x38000020u);
    // The first two blocks are chroma and carry quantiser 1, the other four luma with quantiser 2.
    // Dc -6 becomes 0x400 | 0x3FA = 0x07FA, and -100 becomes 0x800 | 0x39C = 0x0B9C.
    std::vector<uint16_t> want = {0x0406, 0xfe00, 0x07fa, 0xfe00, 0x0802, 0xfe00,
                                  0x080a, 0xfe00, 0x0864, 0xfe00, 0x0b9c, 0xfe00};
    EXPECT_EQ(codes_out(33), padded(want));
    // The word behind the 33 written ones must still hold the fill pattern.
    EXPECT_EQ(out_[33], 0xDEADBEEFu);
}

TEST_F(Vlc, CodeCountIsPaddedToWholeMacroblockSlots)
{
    struct Case {
        std::vector<int> ac; // coefficients in each of the six blocks
        int n;
        int32_t result;
    };
    // Each block adds a DC and an end code to its coefficients: 4 x 9 + 2 x 8 + 12 = 64 codes,
    // which is 32 words plus the command word. One coefficient more needs a second slot of 64,
    // hence 65 words.
    const Case cases[] = {
        {{9, 9, 9, 9, 8, 8}, 64, 33}, // ends exactly after one macroblock
        {{5, 5, 5, 5, 4, 4}, 40, 33}, // 24 codes of padding
        {{9, 9, 9, 9, 9, 8}, 65, 65},
        {{0, 0, 0, 0, 0, 0}, 12, 33},
    };
    for (const Case& c : cases) {
        std::vector<Block> blocks(6);
        for (int i = 0; i < 6; i++)
            blocks[i].ac.assign(c.ac[i], {0, 1});
        ASSERT_EQ(code_count(blocks), c.n);
        ASSERT_EQ(decode(encode_vlc_frame(blocks, table_, 3, 5), 256), c.result) << c.n;
        EXPECT_EQ(out_[0], 0x38000000u | (uint32_t)(c.result - 1));
        std::vector<uint16_t> got = codes_out(c.result);
        EXPECT_EQ(got, padded(rl_codes(blocks, 3, 5))) << c.n;
    }
}

TEST_F(Vlc, EscapeForms)
{
    // Run 5 with level bytes 0x80 0x01: level -255 in the low 10 bits.
    std::vector<Block> blocks = dc_macroblock({0, 0, 0, 0, 0, 0});
    blocks[2].ac = {{5, -255}};
    std::vector<uint8_t> frame = encode_vlc_frame(blocks, table_, 1, 1);
    ASSERT_EQ(decode(frame, 64), 33);
    // Blocks 0 and 1 take two codes each and block 2 starts with its DC at index 4, so its first
    // AC code is at index 5.
    EXPECT_EQ(codes_out(33)[5], (5 << 10) | 0x301);

    struct Case {
        int level;
        uint16_t low10;
    };
    // The levels sit around the limits of one signed byte and at the ends of the -256..255 range.
    // Run 63 would pass the end of a block, yet the code must come through unchanged: this stage
    // does not track positions.
    for (Case c : {Case {1, 0x001}, Case {-1, 0x3FF}, Case {127, 0x07F}, Case {-127, 0x381}, Case {128, 0x080},
                   Case {255, 0x0FF}, Case {0, 0x000}, Case {-128, 0x380}, Case {-256, 0x300}}) {
        blocks[2].ac = {{63, c.level}};
        ASSERT_EQ(decode(encode_vlc_frame(blocks, table_, 1, 1), 64), 33) << c.level;
        EXPECT_EQ(codes_out(33)[5], (63 << 10) | c.low10) << c.level;
    }
}

TEST_F(Vlc, BitsPastTheEndReadAsZero)
{
    // 81 bits: the frame's last byte holds only the final 0 of the last end-of-block code.
    std::vector<Block> blocks = dc_macroblock({0, 0, 0, 0, 0, 0});
    // A table entry has the layout of an AC code, run above a ten-bit level, so it can be turned
    // back into a coefficient.
    const int level = table_[0] & 0x3FF, run = table_[0] >> 10;
    blocks[5].ac.assign(3, {run, level});
    std::vector<uint8_t> frame = encode_vlc_frame(blocks, table_, 1, 1);
    // Six blocks of 10 DC bits and a 2-bit end code make 72 bits, and three 3-bit symbols bring
    // that to 81, which needs 11 bytes behind the 8-byte header.
    ASSERT_EQ(frame.size(), 8u + 11u);
    ASSERT_EQ(decode(frame, 64), 33);
    std::vector<uint16_t> whole = codes_out(33);
    frame.pop_back();
    ASSERT_EQ(decode(frame, 64), 33);
    EXPECT_EQ(codes_out(33), whole);
}

TEST_F(Vlc, RoundTripThroughEncoder)
{
    std::mt19937 rng(1234);
    std::vector<int> used(111);
    for (int frame = 0; frame < 200; frame++) {
        int macroblocks = std::uniform_int_distribution<int>(1, 6)(rng);
        std::vector<Block> blocks = random_blocks(rng, macroblocks * 6, 511, 256, &table_);
        for (Block& b : blocks)
            for (auto& [run, level] : b.ac)
                if (level == 256)
                    level = 255; // the escape reaches -256..255
        // The two quantisers add up to 63 and so are never equal, which exposes a swap of luma and
        // chroma. Over 200 frames each takes every value from 0 to 63.
        int q_luma = frame % 64, q_chroma = 63 - frame % 64;
        std::vector<uint8_t> bits = encode_vlc_frame(blocks, table_, q_luma, q_chroma);
        std::vector<uint16_t> want = padded(rl_codes(blocks, q_luma, q_chroma));
        // Room for the command word, the padded codes and one spare word.
        int32_t words = decode(bits, want.size() / 2 + 2);
        ASSERT_EQ(words, (int32_t)want.size() / 2 + 1) << frame;
        ASSERT_EQ(codes_out(words), want) << frame;
        // Counts how often each table symbol was used. The sign is dropped because the lookup goes
        // by the size of the level.
        for (const Block& b : blocks)
            for (auto [run, level] : b.ac)
                for (int i = 0; i < 111; i++)
                    used[i] += table_[i] == (uint16_t)(run << 10 | std::abs(level));
    }
    // Guards the test itself: a symbol the random blocks never produced would leave its code
    // unchecked.
    for (int i = 0; i < 111; i++)
        EXPECT_GT(used[i], 0) << "symbol " << i << " never encoded";
}

TEST_F(Vlc, TableWithAZeroLevelIsNotReady)
{
    const std::vector<uint8_t> frame = encode_vlc_frame(dc_macroblock({1, 2, 3, 4, 5, 6}), table_, 1, 1);
    // First, middle and last entry, so a check that stops short of either end of the table is
    // noticed.
    for (int index : {0, 55, 110}) {
        std::vector<uint16_t> bad = table_;
        // Clears the ten level bits and keeps the run.
        bad[index] &= 0xFC00;
        mdec_vlc_build(bad.data());
        EXPECT_FALSE(mdec_vlc_is_ready()) << index;
        EXPECT_EQ(decode(frame, 64), -1) << index;
    }
    mdec_vlc_build(table_.data());
    EXPECT_EQ(decode(frame, 64), 33);
}

TEST_F(Vlc, DamagedFramesFailWithinTheirBuffers)
{
    const std::vector<Block> blocks = dc_macroblock({1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> good = encode_vlc_frame(blocks, table_, 1, 1);
    // Overwrites the code count, bytes 4 to 7 of the header, and leaves the bitstream alone.
    auto with_n = [&](int32_t n) {
        std::vector<uint8_t> f = good;
        std::memcpy(f.data() + 4, &n, 4);
        return f;
    };
    std::vector<Block> long_blocks = blocks;
    // 70 coefficients bring the frame to 82 codes. With a claimed count of 1 the padded size of 33
    // words fits, so the limit has to hold while codes are being written.
    long_blocks[0].ac.assign(70, {0, 1});
    std::vector<uint8_t> overlong = encode_vlc_frame(long_blocks, table_, 1, 1);
    int32_t one = 1;
    std::memcpy(overlong.data() + 4, &one, 4); // claims 1 code, capacity for 64
    std::vector<uint8_t> no_code = good;
    // Keeps the header and 16 bits: the 12-bit first block and four bits of the second block's DC.
    // The zeros complete that DC and then match no code.
    no_code.resize(10);
    no_code.push_back(0x00); // zero bits from within the second block on
    no_code.push_back(0x00);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[3] = 0x39;

    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        size_t words;
    };
    const Case cases[] = {
        {"wrong 0x3800 word", bad_magic, 64},
        {"n zero", with_n(0), 64},
        {"n negative", with_n(-5), 64},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), 64},
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 7), 64},
        {"bits with no code", no_code, 64},
        {"truncated bitstream", std::vector<uint8_t>(good.begin(), good.begin() + 12), 64},
        {"count ends below zero", with_n(11), 64},
        {"count left over", with_n(13), 64},
        {"capacity too small for the padding", good, 32},
        {"no room at all", good, 0},
        {"n far beyond capacity", with_n(0x7FFFFFFF), 64},
        {"codes beyond capacity", overlong, 33},
    };
    // The frame really holds 12 codes, so counts of 11 and 13 must both fail. Its padded output
    // needs 33 words, one more than the 32 offered in the capacity case.
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.frame, c.words), -1) << c.name;
}

TEST_F(Vlc, GameFormBoundsFrameAndOutputBySizes)
{
    const std::vector<Block> blocks = dc_macroblock({1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> frame = encode_vlc_frame(blocks, table_, 7, 9);
    // The game's form starts at n; its quantisers come from the caller.
    std::vector<uint8_t> codes(frame.begin() + 4, frame.end());
    std::vector<uint32_t> out(64);
    ASSERT_EQ(mdec_vlc_decode_codes(codes.data(), codes.size(), 7, 9, out.data(), out.size()), 33);
    std::vector<uint32_t> direct(64);
    ASSERT_EQ(mdec_vlc_decode(frame.data(), frame.size(), direct.data(), direct.size()), 33);
    // Both buffers start zeroed, so comparing all 64 words also covers the part behind the 33
    // written ones.
    EXPECT_EQ(out, direct);

    // A count from damaged data no longer decides how much is read or written.
    int32_t huge = 0x7FFFFFFF;
    std::memcpy(codes.data(), &huge, 4);
    EXPECT_EQ(mdec_vlc_decode_codes(codes.data(), codes.size(), 7, 9, out.data(), out.size()), -1);
    // 64 codes need 33 words with the command word, but only 20 are offered below.
    int32_t fits = 64;
    std::memcpy(codes.data(), &fits, 4);
    EXPECT_EQ(mdec_vlc_decode_codes(codes.data(), codes.size(), 7, 9, out.data(), 20), -1);
    // Three bytes are too few even for the four-byte count.
    EXPECT_EQ(mdec_vlc_decode_codes(codes.data(), 3, 7, 9, out.data(), out.size()), -1);
}
