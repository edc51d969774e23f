// SPU-ADPCM decoding: every filter and shift against a reference written here from the
// format's rules, and filter-0 blocks sample for sample against ffmpeg's decoder.
#include "tests/console/spu/spu_test_kit.h"
#include "tests/console/spu/vag_peer.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

using namespace spu_test;

namespace {

// The reference: nibble into the top of 16 bits, arithmetic shift, prediction from the two
// newest samples, clamped. Shifts 13-15 act as 9, filters 5-7 as 4.
struct RefDecoder {
    int h1 = 0;
    int h2 = 0;
    std::vector<int16_t> decode(const std::vector<uint8_t>& data)
    {
        static const int k[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
        std::vector<int16_t> out;
        for (size_t b = 0; b + 16 <= data.size(); b += 16) {
            int shift = data[b] & 15;
            if (shift > 12)
                shift = 9;
            const int f = std::min((data[b] >> 4) & 7, 4);
            for (int i = 0; i < 28; i++) {
                int n = (data[b + 2 + i / 2] >> ((i % 2) * 4)) & 15;
                if (n >= 8)
                    n -= 16;
                const int base = (n * 4096) >> shift;
                const int p = k[f][0] * h1 + k[f][1] * h2 + 32;
                const int s = std::clamp(base + (p >> 6), -32768, 32767);
                out.push_back((int16_t)s);
                h2 = h1;
                h1 = s;
            }
        }
        return out;
    }
};

// Decodes `data` (whole blocks at `address`) block by block through voice 0.
std::vector<int16_t> vorl_decode(const std::vector<uint8_t>& data, uint32_t address)
{
    put(address, data);
    std::vector<int16_t> out;
    vorl_snd_lock();
    SpuVoiceState& v = spu_voices[0];
    v.history[0] = v.history[1] = 0;
    for (size_t b = 0; b < data.size(); b += 16) {
        v.current_address = address + (uint32_t)b;
        vorl_snd_decode_block(0);
        out.insert(out.end(), v.decoded, v.decoded + 28);
    }
    vorl_snd_unlock();
    return out;
}

std::vector<uint8_t> random_blocks(std::mt19937& rng, int count, int filter, int shift)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < count; i++) {
        data.push_back((uint8_t)((filter << 4) | shift));
        data.push_back(0);
        for (int j = 0; j < 14; j++)
            data.push_back((uint8_t)rng());
    }
    return data;
}

class SpuAdpcm : public SpuFixture {};

} // namespace

TEST_F(SpuAdpcm, EveryFilterAndShiftMatchesTheReferenceWithHistoryAcrossBlocks)
{
    std::mt19937 rng(23);
    // Filter byte values 0-7 and every shift: out-of-range ones fall back to 4 and 9.
    for (int filter = 0; filter < 8; filter++) {
        for (int shift = 0; shift < 16; shift++) {
            const std::vector<uint8_t> data = random_blocks(rng, 4, filter, shift);
            RefDecoder ref;
            EXPECT_EQ(vorl_decode(data, 0x2000), ref.decode(data)) << "filter " << filter << " shift " << shift;
        }
    }
}

TEST_F(SpuAdpcm, PredictionClampsAtSixteenBits)
{
    // Filter 4 on a run of maximal nibbles drives the prediction far past 16 bits.
    std::vector<uint8_t> data;
    for (int i = 0; i < 3; i++) {
        const std::vector<uint8_t> up = block(0, 4, 0, std::vector<int>(28, 7));
        data.insert(data.end(), up.begin(), up.end());
    }
    const std::vector<uint8_t> down = block(0, 4, 0, std::vector<int>(28, 8));
    data.insert(data.end(), down.begin(), down.end());
    const std::vector<int16_t> got = vorl_decode(data, 0x3000);
    RefDecoder ref;
    EXPECT_EQ(got, ref.decode(data));
    EXPECT_EQ(*std::max_element(got.begin(), got.end()), 32767);
    EXPECT_EQ(*std::min_element(got.begin(), got.end()), -32768);
}

TEST_F(SpuAdpcm, FilterZeroMatchesFfmpegSampleForSample)
{
    std::mt19937 rng(440);
    std::vector<uint8_t> data;
    for (int shift = 0; shift <= 12; shift++)
        for (int rep = 0; rep < 3; rep++) {
            const std::vector<uint8_t> b = random_blocks(rng, 1, 0, shift);
            data.insert(data.end(), b.begin(), b.end());
        }

    const std::vector<int16_t> theirs = ffmpeg_decode_vag(data);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(vorl_decode(data, 0x4000), theirs);
}

TEST_F(SpuAdpcm, LoopStartFlagSetsTheLoopAddressUnlessTheAttributesDid)
{
    put(0x5000, flat_block(1, SPU_BLOCK_LOOP_START));
    vorl_snd_lock();
    SpuVoiceState& v = spu_voices[2];
    v.current_address = 0x5000;
    v.loop_set = 0;
    vorl_snd_decode_block(2);
    EXPECT_EQ(v.loop_address, 0x5000u);
    v.loop_address = 0x6000;
    v.loop_set = 1;
    vorl_snd_decode_block(2);
    EXPECT_EQ(v.loop_address, 0x6000u);
    vorl_snd_unlock();
}
