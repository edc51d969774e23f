// The Unused tab's logic without a window: picture sizes, the sound conversion to 44100 Hz
// stereo, and sound previews played through SDL's disk audio driver.
#include "port/launcher/unused_tab.h"

#include "port/gallery/gallery.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>

using namespace launcher_test;

namespace {

TEST(UnusedTab, DisplaySizes)
{
    const struct {
        int w, h;
        float dw, dh, cell;
    } cases[] = {
        {16, 16, 160, 160, 170}, // zoom 10
        {100, 50, 100, 50, 170}, // 160 / 100 rounds down to 1
        {200, 100, 200, 100, 200}, {320, 240, 256, 192, 256}, {40, 7, 160, 28, 170},
        {161, 3, 161, 3, 170},     {300, 600, 128, 256, 170}, {1, 1, 160, 160, 170},
    };
    for (const auto& c : cases) {
        const UnusedDisplaySize s = unused_display_size(c.w, c.h);
        EXPECT_EQ(s.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.dh) << c.w << "x" << c.h;
        EXPECT_EQ(s.cell, c.cell) << c.w << "x" << c.h;
    }
}

GalleryItem sound(int rate, int channels, std::vector<int16_t> samples)
{
    GalleryItem item;
    item.rate = rate;
    item.channels = channels;
    item.samples = std::move(samples);
    return item;
}

// A short sound says how short, never "(0.0 s)" as if it were silent.
TEST(UnusedTab, SoundLengthsAreShownForEveryLength)
{
    const struct {
        size_t frames;
        int channels, rate;
        const char* shown;
    } cases[] = {
        {0, 1, 11025, "(empty)"},     {1, 1, 11025, "(1 ms)"},       {441, 2, 44100, "(10 ms)"},
        {4409, 1, 44100, "(100 ms)"}, {4410, 1, 44100, "(0.1 s)"},   {22050, 2, 22050, "(1.0 s)"},
        {37800 * 3, 1, 37800, "(3.0 s)"},
    };
    for (const auto& c : cases) {
        GalleryItem item;
        item.channels = c.channels;
        item.rate = c.rate;
        item.samples.assign(c.frames * size_t(c.channels), 0);
        EXPECT_EQ(unused_sound_length(item), c.shown) << c.frames << " frames at " << c.rate;
    }
}

TEST(UnusedTab, SoundsBecome44100HzStereoByLinearInterpolation)
{
    const struct {
        const char* what;
        GalleryItem item;
        std::vector<int16_t> want;
    } cases[] = {
        {"mono at half the rate: halves between samples, the last repeated",
         sound(22050, 1, {0, 100, -100}),
         {0, 0, 50, 50, 100, 100, 0, 0, -100, -100, -100, -100}},
        {"truncated toward zero", sound(22050, 1, {0, -3}), {0, 0, -1, -1, -3, -3, -3, -3}},
        {"stereo 37800: 2 frames give 2 (2.33 truncated)",
         sound(37800, 2, {1000, -1000, 2000, -2000}),
         {1000, -1000, 1857, -1857}},
        {"three channels play the first on both sides", sound(44100, 3, {10, 20, 30, 40, 50, 60}), {10, 10, 40, 40}},
        {"an odd stereo sample is no frame", sound(44100, 2, {5, 6, 7}), {5, 6}},
        {"no samples", sound(22050, 1, {}), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unused_to_44100_stereo(c.item), c.want) << c.what;
    const GalleryItem second = sound(22050, 1, std::vector<int16_t>(22050, 7));
    EXPECT_EQ(unused_to_44100_stereo(second).size(), 2u * 44100);
}

std::string bytes_of(const std::vector<int16_t>& pcm)
{
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

TEST(UnusedTab, PreviewsReachTheAudioDeviceIntactAndTheLastPressWins)
{
    TempDir dir;
    const std::string out = dir / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();

    // A long mono sound, replaced at once by a short stereo one.
    std::vector<int16_t> long_pcm(22050 * 2), short_pcm;
    for (size_t i = 0; i < long_pcm.size(); i++)
        long_pcm[i] = static_cast<int16_t>(1 + (i * 37) % 20000);
    for (int i = 0; i < 37800 / 5; i++) {
        short_pcm.push_back(static_cast<int16_t>(-1 - (i * 53) % 15000));
        short_pcm.push_back(static_cast<int16_t>(2 + (i * 11) % 9000));
    }
    const GalleryItem first = sound(22050, 1, long_pcm), second = sound(37800, 2, short_pcm);
    EXPECT_EQ(unused_playing_item(), -1);
    std::string why;
    ASSERT_TRUE(unused_sound_play(4, first, why)) << why;
    EXPECT_EQ(unused_playing_item(), 4);
    ASSERT_TRUE(unused_sound_play(7, second, why)) << why;
    EXPECT_EQ(unused_playing_item(), 7);
    // The disk driver writes in real time, silence once the queue is empty: the file
    // grows on until the device closes, so the sound shows whole in it once played.
    const std::string want = bytes_of(unused_to_44100_stereo(second));
    ASSERT_EQ(want.size(), 4u * (37800 / 5 * 44100 / 37800));
    EXPECT_TRUE(vorl_test::wait_for([&] { return read_file(out).find(want) != std::string::npos; }))
        << "the second sound is not in the output whole";
    unused_tab_shutdown();
    EXPECT_EQ(unused_playing_item(), -1);
    SDL_Quit();

    const std::string written = read_file(out);
    EXPECT_EQ(written.find(bytes_of(unused_to_44100_stereo(first))), std::string::npos)
        << "the first sound played on after the second was started";
}

} // namespace

namespace {

// Play without a sound card (ALSA told to use a card no machine has) gives the reason to
// its caller and says nothing itself; the button says one line, its own, not the ALSA
// library's line for every device it tried.
TEST(UnusedTab, PlayWithoutASoundCardSaysOneLine)
{
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CARD", "VorlNoSuchCard", 1);
    ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
    const GalleryItem item = sound(22050, 1, std::vector<int16_t>(2205, 100));
    testing::internal::CaptureStderr();
    std::string why;
    EXPECT_FALSE(unused_sound_play(1, item, why));
    const std::string said_by_play = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said_by_play, "");
    EXPECT_EQ(why.rfind("no audio device for the Unused tab's sounds: ", 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    testing::internal::CaptureStderr();
    unused_play_pressed(1, item);
    unused_play_pressed(1, item); // pressed again
    const std::string said = testing::internal::GetCapturedStderr();
    unused_tab_shutdown();
    SDL_Quit();
    unsetenv("ALSA_CARD");
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(said.rfind("vorl: no audio device for the Unused tab's sounds: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

} // namespace
