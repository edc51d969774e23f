// The PCM to SPU-ADPCM encoder: block layout and flags, the output size it states and
// keeps to, the quality of what the SPU's decoder makes of it, and ffmpeg's decoder
// reading its filter-0 blocks the same way.
#include "tests/console/snd/snd_test_kit.h"
#include "tests/console/spu/vag_peer.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>

using namespace snd_test;

namespace {

class SndAdpcmEncode : public SndFixture {};

std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, bool loop = false, int32_t loop_start = 0,
                            bool swap = false)
{
    std::vector<uint8_t> out((size_t)vorl_snd_adpcm_size((int32_t)(2 * pcm.size())));
    AdpcmJob job {pcm.data(), out.data(), (int32_t)(2 * pcm.size()), loop_start, (uint8_t)loop, (uint8_t)swap};
    EXPECT_EQ(vorl_snd_encode_adpcm(&job), (int32_t)out.size());
    return out;
}

// The SPU's own decoder over the blocks, history carried from block to block.
std::vector<int16_t> spu_decode(const std::vector<uint8_t>& blocks)
{
    const uint32_t address = 0x2000;
    vorl_snd_lock();
    vorl_snd_write_ram(address, blocks.data(), (uint32_t)blocks.size());
    SpuVoiceState& v = spu_voices[0];
    v.history[0] = v.history[1] = 0;
    std::vector<int16_t> out;
    for (size_t b = 0; b < blocks.size(); b += 16) {
        v.current_address = address + (uint32_t)b;
        vorl_snd_decode_block(0);
        out.insert(out.end(), v.decoded, v.decoded + 28);
    }
    vorl_snd_unlock();
    return out;
}

double snr_db(const std::vector<int16_t>& signal, const std::vector<int16_t>& decoded)
{
    double power = 0;
    double noise = 0;
    for (size_t i = 0; i < signal.size(); i++) {
        power += (double)signal[i] * signal[i];
        const double d = (double)signal[i] - decoded[i];
        noise += d * d;
    }
    return 10.0 * std::log10(power / noise);
}

std::vector<int16_t> tones(int count)
{
    std::vector<int16_t> pcm((size_t)count);
    for (int i = 0; i < count; i++)
        pcm[i] = (int16_t)std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * i / 44100.0) +
                                      6000.0 * std::sin(2 * M_PI * 1250.0 * i / 44100.0));
    return pcm;
}

} // namespace

TEST_F(SndAdpcmEncode, BlocksAndFlags)
{
    std::vector<uint8_t> silent_block(16, 0);
    silent_block[1] = 0x01;
    EXPECT_EQ(encode(std::vector<int16_t>(28, 0)), silent_block);
    silent_block[1] = 0x07;
    EXPECT_EQ(encode(std::vector<int16_t>(28, 0), true, 0), silent_block) << "looping from byte 0";

    // 29 samples: two blocks, the second padded with zeros.
    std::vector<int16_t> pcm(29, 0);
    pcm[28] = 1000;
    const std::vector<uint8_t> two = encode(pcm);
    ASSERT_EQ(two.size(), 32u);
    EXPECT_EQ(two[1], 0x00);
    EXPECT_EQ(two[17], 0x01);
    EXPECT_NEAR(spu_decode(two)[28], 1000, 64);

    // 100 samples looping from byte 112 (sample 56): the loop starts in block 2 of 4.
    const std::vector<uint8_t> looped = encode(tones(100), true, 112);
    ASSERT_EQ(looped.size(), 64u);
    const uint8_t flags[] = {0x00, 0x00, 0x04, 0x03};
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(looped[16 * b + 1], flags[b]) << "block " << b;
}

TEST_F(SndAdpcmEncode, HalfwaySamplesRoundAwayFromZero)
{
    // Samples in half steps of one shift, signs alternating so no prediction helps: the
    // even ones land exactly at that shift and the 14s overflow the next finer one, so
    // filter 0 at that shift is the only best choice. The odd ones lie halfway between two
    // nibbles and must round away from zero, e.g. 13 half steps to 7 and -13 to -7.
    const int halves[28] = {13, -13, 2, -2, 1, -1, 6, -6, 3, -3, 10, -10, 5, -5,
                            14, -14, 7, -7, 9, -9, 11, -11, 4, -4, 12, -12, 13, -13};
    for (int shift : {11, 8, 4, 0}) {
        const int32_t step = 1 << (12 - shift);
        std::vector<int16_t> pcm(28);
        std::vector<uint8_t> expected(16, 0);
        expected[0] = (uint8_t)shift;
        expected[1] = 0x01;
        for (int i = 0; i < 28; i++) {
            pcm[i] = (int16_t)(halves[i] * step / 2);
            const int nibble = halves[i] > 0 ? (halves[i] + 1) / 2 : -((-halves[i] + 1) / 2);
            expected[2 + i / 2] |= (uint8_t)((nibble & 0xF) << (4 * (i % 2)));
        }
        EXPECT_EQ(encode(pcm), expected) << "shift " << shift;
    }
}

TEST_F(SndAdpcmEncode, OutputSizeIsStatedAndNeverExceeded)
{
    // Fewer than 8 samples take more bytes than the PCM: 16 all the same.
    for (int32_t samples = 1; samples <= 7; samples++)
        EXPECT_EQ(vorl_snd_adpcm_size(2 * samples), 16);
    EXPECT_EQ(vorl_snd_adpcm_size(2 * 28), 16);
    EXPECT_EQ(vorl_snd_adpcm_size(2 * 29), 32);
    EXPECT_EQ(vorl_snd_adpcm_size(1), 0);
    EXPECT_EQ(vorl_snd_adpcm_size(0), 0);
    for (int32_t samples = 0; samples <= 60; samples++) {
        const std::vector<int16_t> pcm = tones(samples + 1);
        for (int32_t size : {2 * samples, 2 * samples + 1}) {
            const int32_t stated = vorl_snd_adpcm_size(size);
            std::vector<uint8_t> out((size_t)stated + 32, 0xA5);
            AdpcmJob job {pcm.data(), out.data(), size, 0, 1, 0};
            const int32_t written = vorl_snd_encode_adpcm(&job);
            if (size == 0) {
                EXPECT_EQ(written, -1);
                continue;
            }
            EXPECT_EQ(written, stated) << size << " bytes";
            for (size_t i = (size_t)stated; i < out.size(); i++)
                ASSERT_EQ(out[i], 0xA5) << size << " bytes of PCM: byte " << i << " written";
        }
    }
}

TEST_F(SndAdpcmEncode, RefusedJobs)
{
    std::vector<int16_t> pcm(28, 0);
    std::vector<uint8_t> out(16, 0);
    AdpcmJob good {pcm.data(), out.data(), 56, 0, 0, 0};
    EXPECT_EQ(vorl_snd_encode_adpcm(nullptr), -1);
    AdpcmJob job = good;
    job.pcm = nullptr;
    EXPECT_EQ(vorl_snd_encode_adpcm(&job), -1);
    job = good;
    job.out = nullptr;
    EXPECT_EQ(vorl_snd_encode_adpcm(&job), -1);
    job = good;
    job.size = -2;
    EXPECT_EQ(vorl_snd_encode_adpcm(&job), -1);
    job = good;
    job.size = 1;
    EXPECT_EQ(vorl_snd_encode_adpcm(&job), 0) << "one byte is no sample";
    EXPECT_EQ(vorl_snd_encode_adpcm(&good), 16);
}

TEST_F(SndAdpcmEncode, ByteSwappedInputEncodesTheSame)
{
    const std::vector<int16_t> pcm = tones(300);
    std::vector<int16_t> swapped(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++)
        swapped[i] = (int16_t)(uint16_t)((uint16_t)pcm[i] >> 8 | (uint16_t)pcm[i] << 8);
    EXPECT_EQ(encode(swapped, false, 0, true), encode(pcm));
}

TEST_F(SndAdpcmEncode, TheSpuDecoderGivesAtLeastFortyFiveDecibelsOnTones)
{
    // One second of two tones; the encoder picks prediction filters and shifts per block.
    const std::vector<int16_t> pcm = tones(44100);
    const std::vector<uint8_t> blocks = encode(pcm);
    std::vector<int16_t> decoded = spu_decode(blocks);
    decoded.resize(pcm.size());
    const double snr = snr_db(pcm, decoded);
    std::printf("tones: SNR %.1f dB\n", snr);
    EXPECT_GE(snr, 45.0);

    // White noise has nothing to predict: still well above the noise of 4 bits.
    std::mt19937 rng(25);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    std::vector<int16_t> noise(28 * 200);
    for (int16_t& s : noise)
        s = (int16_t)dist(rng);
    std::vector<int16_t> decoded_noise = spu_decode(encode(noise));
    decoded_noise.resize(noise.size());
    const double noise_snr = snr_db(noise, decoded_noise);
    std::printf("noise: SNR %.1f dB\n", noise_snr);
    EXPECT_GE(noise_snr, 15.0);
}

TEST_F(SndAdpcmEncode, FfmpegReadsTheFilterZeroBlocksIdentically)
{
    // Noise and steps, where prediction gains nothing: the encoder keeps filter 0 for most
    // blocks. Those blocks (filter 0 needs no history) decode the same in ffmpeg's decoder
    // as in the SPU's, sample for sample.
    std::mt19937 rng(2132);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> pcm(28 * 300);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (int16_t)((i / 28) % 3 == 0 ? dist(rng) : dist(rng) / (1 << (i / 28 % 12)));
    const std::vector<uint8_t> blocks = encode(pcm);
    std::vector<uint8_t> filter0;
    for (size_t b = 0; b < blocks.size(); b += 16)
        if ((blocks[b] >> 4) == 0)
            filter0.insert(filter0.end(), blocks.begin() + (long)b, blocks.begin() + (long)b + 16);
    ASSERT_GE(filter0.size() / 16, 100u) << "too few filter-0 blocks to compare";
    const std::vector<int16_t> theirs = ffmpeg_decode_vag(filter0);
    ASSERT_EQ(theirs.size(), filter0.size() / 16 * 28);
    EXPECT_EQ(spu_decode(filter0), theirs);
}
