// One dub file read as the mixer hears it: against oggdec's decoding, clicks landing on
// the right output frame after a seek at every rate, mono on both sides, the sample
// limits, the end of the stream, and damaged files refused before the decoder sees them.
#include "port/packs/dubs.h"

#include "tests/port/packs/dub_test_kit.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>
#include <memory>

using namespace dub_test;

namespace {

struct StreamCloser {
    void operator()(DubStream* s) const { dub_stream_close(s); }
};
using Stream = std::unique_ptr<DubStream, StreamCloser>;

Stream open(const std::string& path, std::string* problem = nullptr)
{
    std::string why;
    Stream s(dub_stream_open(path.c_str(), why));
    if (problem)
        *problem = why;
    return s;
}

// Everything the stream gives from where it stands, read in pieces as the XA source asks.
std::vector<int16_t> read_all(DubStream* s, int piece = 1000)
{
    std::vector<int16_t> out;
    std::vector<int16_t> buf(2 * (size_t)piece);
    for (;;) {
        const int n = dub_stream_read(s, buf.data(), piece);
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
        if (n < piece)
            return out;
    }
}

class DubStreamTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(DubStreamTest, ReadsA44100HzFileAsOggdecDecodesIt)
{
    const std::string ogg = dir / "tone.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(ogg, 44100, 2, 1.5, {"sine", "440", "sine", "660"}));
    const std::vector<int16_t> peer = oggdec_pcm(ogg);
    ASSERT_EQ(peer.size(), 2u * 66150);
    Stream s = open(ogg);
    ASSERT_TRUE(s);
    EXPECT_EQ(dub_stream_channels(s.get()), 2);
    EXPECT_EQ(dub_stream_sample_rate(s.get()), 44100);
    EXPECT_NEAR(dub_stream_length(s.get()), 1.5, 1e-9);
    const std::vector<int16_t> got = read_all(s.get());
    ASSERT_EQ(got.size(), peer.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++)
        worst = std::max(worst, std::abs(got[i] - peer[i]));
    // oggdec scales by 32768 and rounds, the dub scales by 32767 and truncates.
    EXPECT_LE(worst, 2);
    int16_t more[4];
    EXPECT_EQ(dub_stream_read(s.get(), more, 2), 0) << "an ended stream gives nothing";
}

// A click at a known frame, found by oggdec, lands on the output frame that the seek and
// the rate put it at: frame k after the seek is heard at output (k + 1) x 44100 / rate for
// a resampled file (the first output frame comes from silence), and at output k at 44100.
TEST_F(DubStreamTest, AClickLandsOnTheRightSampleAfterASeek)
{
    struct Case {
        int rate, channels;
        int click; // frame of the click in the file
        int64_t seek_ms;
        long seek_frame; // rate x ms / 1000, truncated
    } cases[] = {
        {22050, 1, 40000, 1500, 33075},
        {44100, 2, 70000, 1000, 44100},
        {48000, 2, 60000, 777, 37296},
        {22050, 1, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, seek to " + std::to_string(c.seek_ms) + " ms");
        const std::string ogg = dir / ("click" + std::to_string(c.rate) + "_" + std::to_string(c.seek_ms) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(make_click(ogg, c.rate, c.channels, c.click + c.rate, c.click));
        const long in_file = loudest_frame(oggdec_pcm(ogg), c.channels);
        ASSERT_NEAR(in_file, c.click, 1) << "oggdec places the click";
        Stream s = open(ogg);
        ASSERT_TRUE(s);
        dub_stream_seek(s.get(), c.seek_ms);
        const std::vector<int16_t> got = read_all(s.get(), 777);
        const long k = in_file - c.seek_frame;
        const double expected = c.rate == 44100 ? (double)k : (double)(k + 1) * 44100.0 / c.rate;
        for (int ch = 0; ch < 2; ch++) {
            const long heard = loudest_frame(got, 2, ch);
            if (c.rate == 48000) {
                EXPECT_NEAR(heard, expected, 1.0) << "channel " << ch;
            } else {
                EXPECT_EQ(heard, (long)expected) << "channel " << ch;
            }
        }
        if (c.rate != 44100 && c.seek_ms == 0) {
            EXPECT_EQ(got[0], 0) << "the first resampled frame comes from silence";
        }
    }
}

// Linear interpolation from the last frame taken to the next, starting from a silent
// frame, over oggdec's decoding of the same file.
std::vector<double> interpolated(const std::vector<int16_t>& pcm, int channels, int rate, int channel)
{
    const size_t frames = pcm.size() / (size_t)channels;
    const double step = (double)rate / 44100;
    std::vector<double> out;
    double prev = 0, phase = 0;
    size_t next = 0;
    for (;;) {
        for (; phase >= 1; phase -= 1) {
            if (next == frames)
                return out;
            prev = pcm[next++ * (size_t)channels + (size_t)channel];
        }
        const double target = next < frames ? pcm[next * (size_t)channels + (size_t)channel] : prev;
        out.push_back(prev + (target - prev) * phase);
        phase += step;
    }
}

TEST_F(DubStreamTest, ResamplesByLinearInterpolation)
{
    struct Case {
        int rate, channels;
        double seconds;
    } cases[] = {{22050, 1, 1.0}, {48000, 2, 1.0}, {32000, 2, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string ogg = dir / ("rate" + std::to_string(c.rate) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(make_tone(ogg, c.rate, c.channels, c.seconds, {"sine", "440", "sine", "1250"}));
        const std::vector<int16_t> peer = oggdec_pcm(ogg);
        Stream s = open(ogg);
        ASSERT_TRUE(s);
        const std::vector<int16_t> got = read_all(s.get());
        // Every decoded frame is used, at 44100 / rate output frames each.
        EXPECT_NEAR((double)got.size() / 2, c.seconds * 44100, 2.0);
        for (int ch = 0; ch < 2; ch++) {
            const std::vector<double> want = interpolated(peer, c.channels, c.rate, std::min(ch, c.channels - 1));
            ASSERT_NEAR((double)want.size(), (double)got.size() / 2, 1.0);
            double worst = 0;
            for (size_t i = 0; i < std::min(want.size(), got.size() / 2); i++)
                worst = std::max(worst, std::abs(got[2 * i + (size_t)ch] - want[i]));
            // oggdec's rounding against the dub's truncation, carried through the blend.
            EXPECT_LE(worst, 2.5) << "channel " << ch;
        }
    }
}

TEST_F(DubStreamTest, MonoPlaysOnBothSides)
{
    for (int rate : {22050, 44100}) {
        SCOPED_TRACE(rate);
        const std::string ogg = dir / ("mono" + std::to_string(rate) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(make_tone(ogg, rate, 1, 0.5));
        Stream s = open(ogg);
        ASSERT_TRUE(s);
        EXPECT_EQ(dub_stream_channels(s.get()), 1);
        const std::vector<int16_t> got = read_all(s.get());
        ASSERT_GT(got.size(), 40000u);
        size_t loud = 0, differ = 0;
        for (size_t i = 0; i < got.size(); i += 2) {
            loud += std::abs(got[i + 1]) > 1000;
            differ += got[i] != got[i + 1];
        }
        EXPECT_GT(loud, got.size() / 8) << "the right side is heard";
        EXPECT_EQ(differ, 0u) << "and it says what the left says";
    }
}

TEST_F(DubStreamTest, SamplesAreScaledTruncatedAndHeldAtTheLimits)
{
    const struct {
        float in;
        int out;
    } cases[] = {{1.5f, 32767},   {-1.5f, -32768},    {-0.5f, -16383}, {0.5f, 16383},  {1.0f, 32767},
                 {-1.0f, -32767}, {-1.0001f, -32768}, {0.0f, 0},       {1e30f, 32767}, {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(dub_sample_to_s16(c.in), c.out) << c.in;
}

TEST_F(DubStreamTest, SeekingBeyondTheEndPlaysNothing)
{
    const std::string ogg = dir / "short.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(ogg, 22050, 1, 1.0));
    Stream s = open(ogg);
    ASSERT_TRUE(s);
    int16_t frames[2 * 64];
    for (int64_t ms : {int64_t(1000), int64_t(5000), INT64_MAX}) {
        dub_stream_seek(s.get(), ms);
        // No frame of the file: at most the resampler's step out of its silent start.
        const int n = dub_stream_read(s.get(), frames, 64);
        EXPECT_LE(n, 2) << ms;
        for (int i = 0; i < 2 * n; i++)
            EXPECT_EQ(frames[i], 0) << ms;
    }
    // Back inside the file it plays again.
    dub_stream_seek(s.get(), 500);
    EXPECT_EQ(dub_stream_read(s.get(), frames, 64), 64);
}

// Damaged and cut-short files are refused with a reason; the intact one opens.
TEST_F(DubStreamTest, DamagedFilesAreRefused)
{
    const std::string good = dir / "good.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(good, 44100, 2, 3.0, {"pinknoise"}));
    const std::string bytes = read_file(good);
    const std::vector<size_t> pages = page_offsets(bytes);
    ASSERT_GE(pages.size(), 5u);
    // One bit of the audio data of a page in the middle.
    const size_t middle = pages[pages.size() / 2];
    const size_t in_body = middle + 27 + (uint8_t)bytes[middle + 26] + 3;
    std::string flipped = bytes;
    flipped[in_body] = (char)(flipped[in_body] ^ 0x10);
    std::string bad_magic = bytes;
    bad_magic[pages[3]] = 'X';
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"cut_in_a_page", bytes.substr(0, bytes.size() / 2), "cut off inside a page"},
        {"cut_between_pages", bytes.substr(0, pages.back()), "cut short"},
        {"cut_in_a_header", bytes.substr(0, pages.back() + 10), "cut off inside a page"},
        {"flipped_bit", flipped, "wrong checksum"},
        {"bad_page", bad_magic, "no Ogg page"},
        {"empty", "", "empty file"},
        {"not_ogg", "RIFF....WAVEfmt this is no Ogg file at all", "no Ogg page"},
        {"headers_only", bytes.substr(0, pages[2]) + "", "cut short"},
    };
    for (const auto& c : cases) {
        const vorl_test::HangGuard guard(c.name);
        const std::string path = dir / (std::string(c.name) + ".ogg");
        write_file(path, c.content);
        std::string problem;
        EXPECT_FALSE(open(path, &problem)) << c.name;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    }
    std::string problem;
    EXPECT_FALSE(open(dir / "missing.ogg", &problem));
    EXPECT_EQ(problem, "cannot be opened");
    EXPECT_FALSE(open(dir.str(), &problem)) << "a folder";
    EXPECT_EQ(problem, "not a regular file");
    // A FIFO is refused at once, never waited on; a huge sparse file is never read through.
    const std::string fifo = dir / "VORL01.XA.ch01.ogg";
    const vorl_test::HangGuard guard("a FIFO, a huge file and a good one");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(open(fifo, &problem)) << "a FIFO";
    EXPECT_EQ(problem, "not a regular file");
    const std::string huge = dir / "huge.ogg";
    write_file(huge, bytes);
    std::filesystem::resize_file(huge, uintmax_t(100) << 30);
    EXPECT_FALSE(open(huge, &problem)) << "100 GiB";
    EXPECT_EQ(problem, "larger than " + std::to_string(kDubFileMaxSize) + " bytes");
    EXPECT_TRUE(open(good, &problem)) << problem;
    std::string why;
    EXPECT_TRUE(Stream(dub_stream_open_in(dir.str().c_str(), "good", why))) << why;
    dub_stream_close(nullptr);
}

} // namespace
