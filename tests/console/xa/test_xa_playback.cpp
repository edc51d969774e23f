// The ring and the mixer's side of XA audio: what is queued comes out decoded and
// resampled, the start rule, a dry ring, the matrix, volume and mute, a full ring, the
// override, and the source as the mixer's CD input.
#include "tests/console/xa/xa_test_kit.h"

#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "tests/support/wait_for.h"

#include <SDL.h>

#include <atomic>
#include <memory>

using namespace xa_test;

namespace {

const uint8_t kUnity[4] = {128, 0, 0, 128};

class XaPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        vorl_xa_set_override(nullptr, nullptr);
        vorl_xa_reset();
        vorl_xa_set_start_delay(0);
        vorl_xa_set_volume(1.0f);
        vorl_xa_set_mute(0);
        vorl_xa_set_attenuation(kUnity);
    }
    void TearDown() override { vorl_xa_set_override(nullptr, nullptr); }

    static std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(2 * (size_t)frames, 0x5555);
        vorl_xa_pull(out.data(), frames);
        return out;
    }

    static XaStats stats()
    {
        XaStats s;
        vorl_xa_get_stats(&s);
        return s;
    }
};

// A loud stereo sector, left and right different (units: left filter 0 shift 8, right
// shift 9; nibbles 3 and 5).
Sector stereo_sector(int coding = 0x01) { return sector(coding, 0, {0x08, 0x09}, 0x53); }

// What the ring should hold after the given sectors: their decoding and resampling by the
// library's own pieces on fresh records.
std::vector<int16_t> expected_frames(const std::vector<Sector>& sectors)
{
    XaDecoder d;
    vorl_xa_decoder_reset(&d);
    auto r = std::make_unique<XaResampler>();
    std::vector<int16_t> out;
    int rate = 0, channels = 0;
    for (const Sector& s : sectors) {
        int16_t samples[XA_MAX_SECTOR_SAMPLES];
        XaFormat f;
        const int n = vorl_xa_decode_sector(&d, s.data(), samples, &f);
        if (f.sample_rate != rate || f.channels != channels) {
            vorl_xa_resampler_init(r.get(), f.sample_rate, XA_OUTPUT_RATE, f.channels);
            rate = f.sample_rate;
            channels = f.channels;
        }
        std::vector<int16_t> res(2 * XA_RESAMPLE_OUTPUT_FRAMES);
        const int got = vorl_xa_resample(r.get(), samples, n, res.data(), XA_RESAMPLE_OUTPUT_FRAMES);
        for (int i = 0; i < got; i++) {
            out.push_back(res[(size_t)(channels == 2 ? 2 * i : i)]);
            out.push_back(res[(size_t)(channels == 2 ? 2 * i + 1 : i)]);
        }
    }
    return out;
}

} // namespace

TEST_F(XaPlayback, QueuedSectorsComeOutDecodedResampledAndMonoOnBothSides)
{
    // Stereo 37800, then mono 18900: the rate change rebuilds the resampler from silence.
    const std::vector<Sector> sectors = {stereo_sector(), stereo_sector(), sector(0x04, 0, {0x08}, 0x71)};
    const std::vector<int16_t> want = expected_frames(sectors);
    int queued = 0;
    for (const Sector& s : sectors)
        queued += vorl_xa_queue_sector(s.data());
    ASSERT_EQ((size_t)queued * 2, want.size());
    EXPECT_NEAR(vorl_xa_queued_seconds(), queued / 44100.0, 1e-9);
    const long long total_before = vorl_xa_frames_total();
    EXPECT_EQ(pull(queued), want);
    EXPECT_EQ(vorl_xa_frames_played(), queued);
    // A stop resets the playback's count; the run's total, which the frame log prints, stays.
    vorl_xa_reset();
    EXPECT_EQ(vorl_xa_frames_played(), 0);
    EXPECT_EQ(vorl_xa_frames_total(), total_before + queued);
    // The mono sector's frames have the same sample on both sides.
    EXPECT_EQ(want[want.size() - 2], want[want.size() - 1]);
    EXPECT_NE(want[2 * 100], want[2 * 100 + 1]);
}

TEST_F(XaPlayback, StartRuleWaitsForTheDelayUnlessEnoughIsQueued)
{
    vorl_xa_set_start_delay(60);
    // One sector: about 2350 frames, far below the amount that starts at once.
    const Sector s = stereo_sector();
    vorl_xa_queue_sector(s.data());
    std::vector<int16_t> out(2 * 32);
    const uint64_t start = SDL_GetPerformanceCounter();
    EXPECT_EQ(vorl_xa_source(out.data(), 32, nullptr), 0); // first call: the clock starts
    EXPECT_EQ(vorl_xa_is_playing(), 0);
    // Silence until the delay has passed, then the queue plays.
    EXPECT_TRUE(vorl_test::wait_for([&] { return vorl_xa_source(out.data(), 32, nullptr) == 32; }));
    EXPECT_GE((SDL_GetPerformanceCounter() - start) * 1000, 60 * SDL_GetPerformanceFrequency());
    EXPECT_EQ(vorl_xa_is_playing(), 1);

    // More than 22049 frames queued: playback starts with the first call.
    vorl_xa_reset();
    while (vorl_xa_queued_seconds() * 44100 <= 22049)
        vorl_xa_queue_sector(s.data());
    EXPECT_EQ(vorl_xa_source(out.data(), 32, nullptr), 32);

    // Exactly 22050 frames, the least that starts at once. Whole sectors of one format give
    // multiples of 1176 frames less the resampler's start-up, 18 frames at 37800 Hz and 37
    // at 18900 Hz, paid again at every change of rate or channels; ten such runs
    // (18900 Hz stereo 8-bit 2315 frames, 37800 Hz stereo 8-bit 1158 then 1176 per sector,
    // 18900 Hz mono 8-bit 4667) add up to it exactly.
    vorl_xa_reset();
    vorl_xa_set_start_delay(100000);
    const std::vector<std::vector<int>> runs = {{0x15}, {0x11}, {0x15}, {0x11}, {0x15},
                                                {0x11}, {0x15}, {0x11, 0x11}, {0x15}, {0x14}};
    int queued = 0;
    for (const std::vector<int>& run : runs)
        for (int coding : run) {
            EXPECT_EQ(vorl_xa_source(out.data(), 32, nullptr), 0) << queued << " frames start nothing";
            queued += vorl_xa_queue_sector(stereo_sector(coding).data());
        }
    ASSERT_EQ(queued, 22050);
    EXPECT_EQ(vorl_xa_source(out.data(), 32, nullptr), 32);
}

TEST_F(XaPlayback, ADryRingStallsAndWaitsForTheStartRuleAgain)
{
    const Sector s = stereo_sector();
    const int queued = vorl_xa_queue_sector(s.data());
    std::vector<int16_t> out(2 * (size_t)queued);
    ASSERT_EQ(vorl_xa_source(out.data(), queued - 10, nullptr), queued - 10);
    const uint64_t stalls = stats().stalls;
    std::vector<int16_t> tail = pull(32);
    EXPECT_EQ(stats().stalls, stalls + 1);
    EXPECT_EQ(vorl_xa_is_playing(), 0);
    EXPECT_EQ(vorl_xa_frames_played(), queued);
    // Silence after the last 10 frames.
    EXPECT_EQ(std::vector<int16_t>(tail.begin() + 20, tail.end()), std::vector<int16_t>(44, 0));
    // The next sector waits for the start delay again.
    vorl_xa_set_start_delay(10000);
    vorl_xa_queue_sector(s.data());
    EXPECT_EQ(vorl_xa_source(out.data(), 32, nullptr), 0);
}

TEST_F(XaPlayback, MatrixVolumeAndMute)
{
    const Sector s = stereo_sector();
    const std::vector<int16_t> plain = expected_frames({s});
    const int frames = (int)plain.size() / 2;
    struct Case {
        const char* what;
        uint8_t matrix[4];
        float volume;
        int mute;
    } cases[] = {
        {"left to both", {128, 128, 0, 0}, 1.0f, 0}, {"swapped at half", {0, 64, 64, 0}, 1.0f, 0},
        {"volume 0.5", {128, 0, 0, 128}, 0.5f, 0},   {"loud, limited", {255, 255, 255, 255}, 3.0f, 0},
        {"muted", {128, 0, 0, 128}, 1.0f, 1},        {"negative volume", {128, 0, 0, 128}, -2.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorl_xa_reset();
        vorl_xa_set_attenuation(c.matrix);
        vorl_xa_set_volume(c.volume);
        vorl_xa_set_mute(c.mute);
        vorl_xa_queue_sector(s.data());
        const std::vector<int16_t> got = pull(frames);
        const float g = c.mute || c.volume < 0 ? 0.0f : c.volume;
        size_t wrong = 0;
        for (int i = 0; i < frames; i++) {
            const int l = plain[2 * (size_t)i], r = plain[2 * (size_t)i + 1];
            const float wl = (float)((l * c.matrix[0] + r * c.matrix[2]) >> 7) * g;
            const float wr = (float)((l * c.matrix[1] + r * c.matrix[3]) >> 7) * g;
            auto limit = [](float v) { return (int16_t)std::max(-32768.0f, std::min(32767.0f, std::trunc(v))); };
            wrong += got[2 * (size_t)i] != limit(wl) || got[2 * (size_t)i + 1] != limit(wr);
        }
        EXPECT_EQ(wrong, 0u);
        // Muted or not, the frames were consumed.
        EXPECT_EQ(vorl_xa_frames_played(), frames);
    }
    // Spot values: the matrix is applied with a shift of 7, then the gain truncates.
    vorl_xa_reset();
    const uint8_t half[4] = {64, 0, 0, 64};
    vorl_xa_set_attenuation(half);
    vorl_xa_set_volume(0.5f);
    vorl_xa_queue_sector(s.data());
    const std::vector<int16_t> got = pull(frames);
    EXPECT_EQ(got[2 * 200], (int16_t)std::trunc((float)(plain[2 * 200] * 64 >> 7) * 0.5f));
}

TEST_F(XaPlayback, AFullRingDropsWholeSectorsAndCountsThem)
{
    const Sector s = stereo_sector();
    const XaStats before = stats();
    int accepted = 0;
    for (int i = 0; i < 80; i++)
        accepted += vorl_xa_queue_sector(s.data()) > 0;
    const XaStats after = stats();
    const double queued = vorl_xa_queued_seconds() * 44100;
    EXPECT_LE(queued, XA_RING_FRAMES);
    EXPECT_GT(queued, XA_RING_FRAMES - 2400);
    EXPECT_EQ(after.sectors_queued - before.sectors_queued, (uint64_t)accepted);
    EXPECT_EQ(after.sectors_dropped - before.sectors_dropped, (uint64_t)(80 - accepted));
    EXPECT_EQ(after.frames_queued - before.frames_queued, (uint64_t)queued);
    // Room again once the mixer took some.
    pull(5000);
    EXPECT_GT(vorl_xa_queue_sector(s.data()), 0);
}

namespace {

std::atomic<int> s_override_calls {0};
long long s_override_saw_played = -1;

int override_all(int16_t* frames, int count, void*)
{
    s_override_calls++;
    for (int i = 0; i < count; i++) {
        frames[2 * i] = (int16_t)(1000 + i);
        frames[2 * i + 1] = (int16_t)(-1000 - i);
    }
    // Called with the XA mutex let go: this would deadlock otherwise.
    s_override_saw_played = vorl_xa_frames_played();
    return count;
}

int override_none(int16_t*, int, void*) { return 0; }

int override_part(int16_t* frames, int count, void* user)
{
    const int give = *(int*)user;
    for (int i = 0; i < count; i++)
        frames[2 * i] = frames[2 * i + 1] = 7;
    return give > count ? count : give;
}

} // namespace

TEST_F(XaPlayback, TheOverrideSpeaksInPlaceOfTheRing)
{
    const Sector s = stereo_sector();
    const int frames = 3000;

    // All frames, unity matrix: unchanged, in pieces of at most 1024.
    vorl_xa_queue_sector(s.data());
    vorl_xa_queue_sector(s.data());
    vorl_xa_set_override(override_all, nullptr);
    std::vector<int16_t> got = pull(frames);
    EXPECT_EQ(s_override_calls.load(), 3);
    EXPECT_EQ(got[0], 1000);
    EXPECT_EQ(got[1], -1000);
    EXPECT_EQ(got[2 * 1023], 1000 + 1023);
    EXPECT_EQ(got[2 * 1024], 1000); // the second piece starts again
    EXPECT_EQ(got[2 * 2999 + 1], -1000 - (2999 - 2048));
    EXPECT_EQ(s_override_saw_played, frames);

    // None: silence, yet the ring's frames are consumed.
    vorl_xa_set_override(override_none, nullptr);
    got = pull(100);
    EXPECT_EQ(got, std::vector<int16_t>(200, 0));
    EXPECT_EQ(vorl_xa_frames_played(), frames + 100);

    // Some: the rest of each piece is silent; what it gives goes through the matrix.
    int give = 10;
    const uint8_t left_only[4] = {128, 128, 0, 0};
    vorl_xa_set_attenuation(left_only);
    vorl_xa_set_override(override_part, &give);
    got = pull(1100);
    EXPECT_EQ(got[2 * 9], 7);
    EXPECT_EQ(got[2 * 9 + 1], 7);
    EXPECT_EQ(got[2 * 10], 0);
    EXPECT_EQ(got[2 * 1024 + 2 * 9], 7); // the second piece (76 frames) gives 10 again
    EXPECT_EQ(got[2 * 1024 + 2 * 10], 0);
}

TEST_F(XaPlayback, TheMixerPlaysXaAudioAsItsCdInput)
{
    SpuInit();
    SpuCommonAttr a {};
    a.mask = SPU_COMMON_CDVOLL | SPU_COMMON_CDVOLR | SPU_COMMON_CDMIX | SPU_COMMON_MVOLL | SPU_COMMON_MVOLR;
    a.cd.volume = {0x7FFF, 0x7FFF};
    a.cd.mix = SPU_ON;
    a.mvol = {0x3FFF, 0x3FFF};
    SpuSetCommonAttr(&a);
    const Sector s = stereo_sector();
    vorl_xa_queue_sector(s.data());
    std::vector<int16_t> out(2 * 512);
    vorl_snd_mix(out.data(), 512);
    EXPECT_EQ(vorl_xa_frames_played(), 512);
    size_t loud = 0;
    for (int16_t v : out)
        loud += v != 0;
    EXPECT_GT(loud, 900u);
    SpuQuit();
}

// Only a sector of the asked file and channel is queued.
TEST_F(XaPlayback, AFilteredQueueTakesOnlyItsFileAndChannel)
{
    Sector s = stereo_sector();
    s[16] = 2;
    s[17] = 5;
    const struct {
        int file, channel;
        bool queued;
    } cases[] = {{2, 5, true}, {2, 4, false}, {3, 5, false}, {5, 2, false}};
    for (const auto& c : cases) {
        const double before = vorl_xa_queued_seconds();
        const int frames = vorl_xa_queue_sector_filtered(s.data(), c.file, c.channel);
        EXPECT_EQ(frames > 0, c.queued) << c.file << "/" << c.channel;
        EXPECT_NEAR(vorl_xa_queued_seconds() - before, frames / 44100.0, 1e-9) << c.file << "/" << c.channel;
    }
}
