// The Unused tab in the launcher's window on a real display: without disc 1 it asks for
// it; with the synthetic discs the gallery loads and its pictures and animations are
// drawn, the animations running. The picture is kept as build/test-artifacts/unused-tab.bmp.
#include "port/launcher/launcher_window.h"

#include "port/host/data_dir.h"
#include "port/settings/settings.h"
#include "port/gallery/gallery.h"
#include "tests/port/gallery/gallery_test_kit.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

using namespace launcher_test;

namespace {

std::string artifact(const std::string& name)
{
    const char* build = getenv("VORL_BUILD_DIR");
    const std::string dir = std::string(build ? build : VORL_HOST_TEST_BUILD_DIR) + "/test-artifacts";
    fs::create_directories(dir);
    return dir + "/" + name;
}

// Pixels of a 32-bit BMP written by the launcher (B, G, R, A), bottom row first.
std::string bmp_pixels(const std::string& path, int* width, int* height)
{
    const std::string data = read_file(path);
    if (data.size() < 54 || data.compare(0, 2, "BM") != 0)
        return {};
    int32_t offset;
    std::memcpy(&offset, data.data() + 10, 4);
    std::memcpy(width, data.data() + 18, 4);
    std::memcpy(height, data.data() + 22, 4);
    return data.substr(static_cast<size_t>(offset));
}

TEST(UnusedTabWindow, AsksForDisc1ThenShowsTheGallery)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests need a display (run under xvfb-run)";
    TempDir data;
    setenv("VORL_DATA_DIR", (data.str() + "/").c_str(), 1);
    setenv("VORL_SETUP_TAB", "unused", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("VORL_SETUP_SCREENSHOT");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    Settings settings;
    settings_defaults(&settings);
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;

    Gallery& gallery = gallery_instance();
    for (int i = 0; i < 3; i++)
        launcher_frame(&run);
    EXPECT_EQ(gallery.state.load(), kJobFailed);
    EXPECT_EQ(gallery.error, "Import disc 1 first (Setup tab).");

    // The discs are imported; "Try again" sets the state back to 0.
    fs::create_symlink(gallery_test::discs().image(1), data / "disc1.bin");
    fs::create_symlink(gallery_test::discs().image(2), data / "disc2.bin");
    gallery.state.exchange(kJobIdle);
    launcher_frame(&run);
    vorl_test::wait_for(
        [&] {
            if (gallery.state.load() != kJobRunning)
                return true;
            launcher_frame(&run);
            return false;
        },
        std::chrono::seconds(60));
    ASSERT_EQ(gallery.state.load(), kJobDone) << gallery.error;
    for (int i = 0; i < 5; i++)
        launcher_frame(&run);
    // The frames went to textures.
    for (const GalleryGroup& g : gallery.groups)
        for (const GalleryItem& item : g.items)
            EXPECT_TRUE(item.frames.empty()) << item.caption;

    // The animations run on the interface clock, set a twelfth of a second on at each tick;
    // the time a frame takes adds to it, so the frame to see is worked out from the clock
    // the page read. Ticks go on until each of the six frame pairs has been seen. Packs 6
    // (32 x 32, zoom 5, three frames) and 51 (16 x 16, zoom 10, two frames) are 160 x 160
    // squares whose frame i is grey 78, 103 or 128 (i modulo 3).
    const std::string shot = artifact("unused-tab.bmp");
    const uint8_t kGreys[] = {78, 103, 128};
    std::set<long> shown;
    for (int tick = 0; tick < 600 && shown.size() < 6; tick++) {
        ImGui::GetCurrentContext()->Time = tick / 12.0;
        run.screenshot_to = shot;
        launcher_frame(&run);
        const long frame = static_cast<long>(std::floor(12.0 * ImGui::GetTime()));
        shown.insert(frame % 6);
        int width = 0, height = 0;
        const std::string pixels = bmp_pixels(shot, &width, &height);
        ASSERT_EQ(width, 720);
        ASSERT_EQ(height, 640);
        std::map<uint8_t, size_t> grey, want;
        want[kGreys[frame % 3]] += 160 * 160;
        want[kGreys[frame % 2]] += 160 * 160;
        for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
            const uint8_t b = pixels[i], g = pixels[i + 1], r = pixels[i + 2];
            if (r == g && g == b)
                grey[r]++;
        }
        for (const auto& [value, count] : want)
            EXPECT_GE(grey[value], count) << "grey " << int(value) << " on frame " << frame;
    }
    EXPECT_EQ(shown.size(), 6u);
    launcher_close(&run);
    SDL_Quit();
}

} // namespace
