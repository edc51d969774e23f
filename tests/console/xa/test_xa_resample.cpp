// The resampler to 44100 Hz: a constant passes exactly, the output matches a
// single-precision reference written from the filter's description within one step, and
// the count follows the rate over many sectors.
#include "tests/console/xa/xa_test_kit.h"

#include <cmath>
#include <memory>
#include <random>

using namespace xa_test;

namespace {

// Feeds pcm (interleaved) in pieces of at most 4032 frames and collects every output frame.
std::vector<int16_t> resample_all(int rate, int channels, const std::vector<int16_t>& pcm, int piece = 4032)
{
    auto r = std::make_unique<XaResampler>();
    vorl_xa_resampler_init(r.get(), rate, XA_OUTPUT_RATE, channels);
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(2 * XA_RESAMPLE_OUTPUT_FRAMES);
    const int frames = (int)pcm.size() / channels;
    for (int at = 0; at < frames; at += piece) {
        const int n = std::min(piece, frames - at);
        const int got =
            vorl_xa_resample(r.get(), pcm.data() + at * channels, n, buffer.data(), XA_RESAMPLE_OUTPUT_FRAMES);
        out.insert(out.end(), buffer.begin(), buffer.begin() + got * channels);
    }
    return out;
}

std::vector<int16_t> noise(int samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<int16_t> pcm((size_t)samples);
    for (int16_t& v : pcm)
        v = (int16_t)((int)(rng() % 50000) - 25000);
    return pcm;
}

} // namespace

TEST(XaResample, EveryPhaseSumsToOneAndAConstantPassesExactly)
{
    auto r = std::make_unique<XaResampler>();
    vorl_xa_resampler_init(r.get(), 37800, XA_OUTPUT_RATE, 1);
    for (int p = 0; p <= XA_RESAMPLER_PHASES; p++) {
        double sum = 0;
        for (float t : r->taps[p])
            sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
    for (int value : {12345, -32768, 32767, -1}) {
        for (int rate : {18900, 37800}) {
            SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(rate));
            const std::vector<int16_t> out = resample_all(rate, 2, std::vector<int16_t>(2 * 8000, (int16_t)value));
            // The filter starts on 16 samples of silence; past them the level is exact.
            const size_t settled = 2 * 50;
            ASSERT_GT(out.size(), settled);
            size_t wrong = 0;
            for (size_t i = settled; i < out.size(); i++)
                wrong += out[i] != value;
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(XaResample, MatchesASinglePrecisionReferenceWithinOneStep)
{
    struct Case {
        int rate;
        int channels;
    } cases[] = {{37800, 2}, {18900, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string dir = temp_folder("resample" + std::to_string(c.rate));
        // Noise with full-scale steps, so that the output clamps now and then too.
        std::vector<int16_t> pcm = noise(3000 * c.channels, (unsigned)c.rate);
        for (size_t i = 100; i < 140; i++)
            pcm[i] = (i & 1) ? 32767 : -32768;
        write_pcm(dir + "/in.raw", pcm);
        run_peer("resample --rate " + std::to_string(c.rate) + " --channels " + std::to_string(c.channels) + " --in " +
                 dir + "/in.raw --out " + dir + "/out.raw");
        const std::vector<int16_t> theirs = read_pcm(dir + "/out.raw");
        // In uneven pieces: where the input is cut must not matter.
        const std::vector<int16_t> ours = resample_all(c.rate, c.channels, pcm, 1234);
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        size_t exact = 0;
        for (size_t i = 0; i < ours.size(); i++) {
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
            exact += ours[i] == theirs[i];
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(exact, ours.size() * 99 / 100);
        std::filesystem::remove_all(dir);
    }
}

TEST(XaResample, OutputCountFollowsTheRateOverManySectors)
{
    for (int rate : {18900, 37800}) {
        SCOPED_TRACE(rate);
        const int sectors = 40;
        const std::vector<int16_t> out = resample_all(rate, 1, std::vector<int16_t>((size_t)sectors * 4032, 100));
        const double want = sectors * 4032.0 * XA_OUTPUT_RATE / rate;
        // The filter holds back 16 input samples at the end.
        EXPECT_NEAR((double)out.size(), want, 16.0 * XA_OUTPUT_RATE / rate + 2);
    }
}

TEST(XaResample, OutputCapacityLimitsTheFramesAndTheBufferNeverOverflows)
{
    auto r = std::make_unique<XaResampler>();
    vorl_xa_resampler_init(r.get(), 37800, XA_OUTPUT_RATE, 1);
    const std::vector<int16_t> pcm(4032, 1000);
    int16_t out[2 * XA_RESAMPLE_OUTPUT_FRAMES];
    EXPECT_EQ(vorl_xa_resample(r.get(), pcm.data(), 4032, out, 10), 10);
    // Fed again without its output taken, it accepts only what still fits.
    for (int i = 0; i < 4; i++)
        vorl_xa_resample(r.get(), pcm.data(), 4032, out, 10);
    EXPECT_LE(r->fill, XA_RESAMPLER_BUFFER);
    // Draining it gives everything it holds.
    int total = 0;
    for (int got; (got = vorl_xa_resample(r.get(), pcm.data(), 0, out, XA_RESAMPLE_OUTPUT_FRAMES)) > 0;)
        total += got;
    EXPECT_GT(total, 4000);
    EXPECT_LT(r->fill, 40);
}
