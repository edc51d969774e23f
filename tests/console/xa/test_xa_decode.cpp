// The XA decoder: against ffmpeg on random 4-bit sectors of every coding, and against
// values worked out by hand where ffmpeg decodes otherwise (8-bit samples, filter numbers
// above 3, shifts above 12).
#include "tests/console/xa/xa_test_kit.h"

#include <algorithm>

using namespace xa_test;

namespace {

struct Coding {
    int coding;
    int channels;
    int rate;
};

std::vector<int16_t> decode_all(const std::vector<Sector>& sectors, int* frames_each)
{
    XaDecoder d;
    vorl_xa_decoder_reset(&d);
    std::vector<int16_t> out;
    for (const Sector& s : sectors) {
        int16_t samples[XA_MAX_SECTOR_SAMPLES];
        XaFormat f {};
        const int frames = vorl_xa_decode_sector(&d, s.data(), samples, &f);
        *frames_each = frames;
        out.insert(out.end(), samples, samples + frames * f.channels);
    }
    return out;
}

} // namespace

TEST(XaDecode, RandomFourBitSectorsDecodeAsFfmpegDoes)
{
    const Coding codings[] = {{0x00, 1, 37800}, {0x01, 2, 37800}, {0x04, 1, 18900}, {0x05, 2, 18900}};
    for (const Coding& c : codings) {
        SCOPED_TRACE(c.coding);
        const std::string dir = temp_folder("decode" + std::to_string(c.coding));
        run_peer("sectors --coding " + std::to_string(c.coding) + " --count 6 --seed " + std::to_string(7 + c.coding) +
                 " --out " + dir);
        const std::vector<Sector> sectors = sectors_of(read_file(dir + "/sectors.raw"));
        ASSERT_EQ(sectors.size(), 6u);
        XaFormat f {};
        ASSERT_EQ(vorl_xa_subheader_format(sectors[0].data(), &f), 1);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.sample_rate, c.rate);
        EXPECT_EQ(f.bits_per_sample, 4);

        int frames = 0;
        const std::vector<int16_t> ours = decode_all(sectors, &frames);
        EXPECT_EQ(frames, 4032 / c.channels);
        const std::vector<int16_t> theirs = read_pcm(dir + "/ffmpeg.raw");
        ASSERT_EQ(ours.size(), theirs.size());
        const auto diff = std::mismatch(ours.begin(), ours.end(), theirs.begin());
        EXPECT_TRUE(diff.first == ours.end()) << "first difference at sample " << (diff.first - ours.begin());
        std::filesystem::remove_all(dir);
    }
}

// Units whose every sample is the same raw value, on a decoder with empty history.
TEST(XaDecode, EightBitSamplesAndParametersFfmpegReadsOtherwise)
{
    struct Case {
        const char* what;
        int coding;
        uint8_t param;
        uint8_t data;
        std::vector<int16_t> first; // the first samples of the first unit
        int frames;
    } cases[] = {
        // 8 bits: the byte in bits 8-15.
        {"8-bit, shift 0", 0x10, 0x00, 0x7F, {32512, 32512, 32512}, 2016},
        {"8-bit, shift 4 of -128", 0x10, 0x04, 0x80, {-2048, -2048}, 2016},
        {"8-bit stereo", 0x11, 0x02, 0x01, {64, 64, 64, 64}, 1008},
        // Shift 13 and above count as 9: 0x7000 >> 9.
        {"shift 13", 0x00, 0x0D, 0x77, {56, 56}, 4032},
        {"shift 15", 0x00, 0x0F, 0x77, {56, 56}, 4032},
        // Filter numbers keep two bits: 5 is filter 1 (60/64 of the last sample); a
        // constant 1 climbs until the rounding holds it at 9.
        {"filter 5", 0x00, 0x5C, 0x11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}, 4032},
        // Filter 4 is filter 0: no prediction.
        {"filter 4", 0x00, 0x4C, 0x11, {1, 1, 1, 1}, 4032},
        // Clamped, and the clamped value is the history.
        {"clamp", 0x00, 0x10, 0x77, {28672, 32767, 32767, 32767}, 4032},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Sector s = sector(c.coding, 0, {c.param}, c.data);
        XaDecoder d;
        vorl_xa_decoder_reset(&d);
        int16_t samples[XA_MAX_SECTOR_SAMPLES];
        EXPECT_EQ(vorl_xa_decode_sector(&d, s.data(), samples, nullptr), c.frames);
        EXPECT_EQ(std::vector<int16_t>(samples, samples + c.first.size()), c.first);
    }
}

// Mono units follow each other on one history: unit 1's first sample continues unit 0's.
TEST(XaDecode, MonoUnitsShareOneHistoryAndStereoSidesKeepTheirOwn)
{
    // Unit 0 (even) filter 1, unit 1 (odd) filter 0, data nibbles 1 (low) and 2 (high).
    Sector s = sector(0x00, 0, {0x1C, 0x0C}, 0x21);
    XaDecoder d;
    vorl_xa_decoder_reset(&d);
    int16_t mono[XA_MAX_SECTOR_SAMPLES];
    vorl_xa_decode_sector(&d, s.data(), mono, nullptr);
    EXPECT_EQ(mono[27], 9); // unit 0 settles at 9
    EXPECT_EQ(mono[28], 2); // unit 1: no prediction, nibble 2
    EXPECT_EQ(mono[56], 1 + (60 * 2 + 32) / 64); // unit 2 predicts from unit 1's last

    s = sector(0x01, 0, {0x1C, 0x0C}, 0x21);
    vorl_xa_decoder_reset(&d);
    int16_t stereo[XA_MAX_SECTOR_SAMPLES];
    EXPECT_EQ(vorl_xa_decode_sector(&d, s.data(), stereo, nullptr), 2016);
    EXPECT_EQ(stereo[0], 1); // left, unit 0
    EXPECT_EQ(stereo[1], 2); // right, unit 1
    EXPECT_EQ(stereo[54], 9); // left's 28th
    EXPECT_EQ(stereo[56], 1 + (60 * 9 + 32) / 64); // unit 2 continues left's history
    EXPECT_EQ(stereo[57], 2);
}

TEST(XaDecode, HistoryKeptAcrossOneCodingAndClearedOnAnother)
{
    const Sector a = sector(0x00, 0, {0x1C}, 0x11);
    const Sector b_same = sector(0x00, 0, {0x1C}, 0x11);
    const Sector b_other = sector(0x04, 0, {0x1C}, 0x11);
    int16_t samples[XA_MAX_SECTOR_SAMPLES];
    XaDecoder d;

    vorl_xa_decoder_reset(&d);
    vorl_xa_decode_sector(&d, a.data(), samples, nullptr);
    vorl_xa_decode_sector(&d, b_same.data(), samples, nullptr);
    EXPECT_EQ(samples[0], 1 + (60 * 9 + 32) / 64); // goes on from the first sector's 9

    vorl_xa_decoder_reset(&d);
    vorl_xa_decode_sector(&d, a.data(), samples, nullptr);
    vorl_xa_decode_sector(&d, b_other.data(), samples, nullptr);
    EXPECT_EQ(samples[0], 1); // starts afresh
    EXPECT_EQ(d.last_coding, 0x04);
}

TEST(XaDecode, OnlyFormTwoAudioSectorsAreAudio)
{
    // An empty ring, whatever tests before queued: a full one takes no sector at all.
    vorl_xa_reset();
    struct Case {
        int submode;
        int audio;
    } cases[] = {{0x64, 1}, {0x24, 1}, {0xE4, 1}, {0x44, 0}, {0x04, 0}, {0x20, 0}, {0x48, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.submode);
        const Sector s = sector(0x01, 3, {0}, 0, c.submode);
        XaFormat f {};
        f.channel = -7;
        EXPECT_EQ(vorl_xa_is_audio_sector(s.data()), c.audio);
        EXPECT_EQ(vorl_xa_subheader_format(s.data(), &f), c.audio);
        EXPECT_EQ(f.channel, c.audio ? 3 : -7);
        XaDecoder d;
        vorl_xa_decoder_reset(&d);
        int16_t samples[XA_MAX_SECTOR_SAMPLES];
        EXPECT_EQ(vorl_xa_decode_sector(&d, s.data(), samples, nullptr) > 0, c.audio == 1);
        EXPECT_EQ(vorl_xa_queue_sector(s.data()) > 0, c.audio == 1);
    }
    const Sector eof = sector(0x15, 9, {0}, 0, 0xE4);
    XaFormat f {};
    vorl_xa_subheader_format(eof.data(), &f);
    EXPECT_EQ(f.end_of_file, 1);
    EXPECT_EQ(f.bits_per_sample, 8);
    EXPECT_EQ(f.sample_rate, 18900);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.file, 1);
    EXPECT_EQ(f.submode, 0xE4);
}
