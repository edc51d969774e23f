// ZazE_Initialise starts the vertical-blank thread, so these run under ThreadSanitizer.
#include "console/core/core.h"
#include "base/log.h"
#include "console/core/vsync.h"
#include "tests/console/core/fake_neighbours.h"
#include "tests/support/temp_dir.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using Calls = std::vector<std::string>;

class CoreTest : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        fake_neighbours() = FakeNeighbours {};
    }

    void TearDown() override
    {
        ZazE_Shutdown();
        WorkDirTest::TearDown();
    }

    // Waits (at most 5 s) for the vertical-blank counter to move.
    static bool counter_moves()
    {
        uint32_t start = ZazE_Sys_GetVBlankCount();
        for (int i = 0; i < 500; ++i) {
            if (ZazE_Sys_GetVBlankCount() != start)
                return true;
            SDL_Delay(10);
        }
        return false;
    }
};

TEST_F(CoreTest, StartsWithoutDisplayAndShutsDownInOrder)
{
    testing::internal::CaptureStdout();
    ZazE_Initialise("Quorvane", 640, 480, 0);
    ASSERT_NE(ZazE_GetWindow(), nullptr);
    EXPECT_TRUE(counter_moves());
    EXPECT_EQ(fake_neighbours().calls,
              (Calls {"GR_InitialiseRender", "GR_InitialisePSX", "ZazE_InstallSceneBracket", "ZazE_Pad_SetDefaultMaps",
                      "ZazE_Pad_InitSystem"}));

    ZazE_Shutdown();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ZazE_GetWindow(), nullptr);
    EXPECT_EQ(fake_neighbours().calls.back(), "GR_Shutdown");
    // The renderer lets go of its context while the window stands: destroying the window
    // first unloads SDL's GL driver, and the context is then never deleted.
    EXPECT_EQ(fake_neighbours().window_at_shutdown, std::vector<bool> {true});

    std::regex expected("\\[Zaz-E\\] Initialising Zaz-E 2\\.8\n"
                        "\\[Zaz-E\\] Build date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4}:\\d\\d:\\d\\d:\\d\\d\n"
                        "---- LOG CLOSED ----\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), out);

    // Once down, a second shutdown (the exit handler) does nothing.
    ZazE_Shutdown();
    EXPECT_EQ(fake_neighbours().calls.size(), 6u);
}

TEST_F(CoreTest, SecondStartRewritesTheLog)
{
    testing::internal::CaptureStdout();
    ZazE_Initialise("Quorvane", 320, 240, 0);
    ZazE_Log("[Zaz-E] from the first run\n");
    ZazE_Shutdown();
    ZazE_Initialise("Quorvane", 320, 240, 0);
    ASSERT_NE(ZazE_GetWindow(), nullptr);
    ZazE_Log_Flush();
    testing::internal::GetCapturedStdout();

    std::string log = read_file(dir_ / "Quorvane.log");
    EXPECT_EQ(log.rfind("[Zaz-E] Initialising Zaz-E 2.8\n", 0), 0u) << log;
    EXPECT_EQ(log.find("first run"), std::string::npos);
}

struct FailureCase {
    const char* name;
    const char* video_driver;
    int render_result;
    bool render_makes_window;
    int psx_result;
    const char* message;
    Calls calls;
    // DISPLAY for the start, the video driver then left to SDL to choose.
    const char* display = nullptr;
};

class CoreFailureTest : public CoreTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CoreFailureTest, FailedStartLeavesNoWindowAndClosesTheLog)
{
    const FailureCase& c = GetParam();
    // SDL as a fresh process has it: a video driver left started by a test before would
    // let a start with no usable driver succeed.
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", c.video_driver, 1);
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    const std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    if (c.display) {
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
        setenv("DISPLAY", c.display, 1);
    }
    fake_neighbours().render_result = c.render_result;
    fake_neighbours().render_makes_window = c.render_makes_window;
    fake_neighbours().psx_result = c.psx_result;

    testing::internal::CaptureStdout();
    ZazE_Initialise("Quorvane", 320, 240, 0);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(ZazE_GetWindow(), nullptr);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(fake_neighbours().calls, c.calls);
    // Where the window was made, it still stands when the renderer shuts down.
    const bool shut_down = std::find(c.calls.begin(), c.calls.end(), "GR_Shutdown") != c.calls.end();
    EXPECT_EQ(fake_neighbours().window_at_shutdown, shut_down ? std::vector<bool> {true} : std::vector<bool> {});
    const std::string closed = "---- LOG CLOSED ----\n";
    ASSERT_GE(out.size(), closed.size());
    EXPECT_EQ(out.substr(out.size() - closed.size()), closed);
    EXPECT_EQ(read_file(dir_ / "Quorvane.log"), out);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (c.display) {
        display.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", display.c_str(), 1);
        if (!wayland.empty())
            setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CoreFailureTest,
    testing::Values(
        FailureCase {
            "NoVideo", "no-such-driver", 1, true, 1, "[Zaz-E] [ZazE_Initialise] - Failed to initialise SDL\n", {}},
        // No X server answers on display 4095: SDL falls back to a driver nobody asked for.
        FailureCase {"DisplayRefused",
                     "",
                     1,
                     true,
                     1,
                     "[Zaz-E] [ZazE_Initialise] - no window can open: the X server of display :4095 (DISPLAY) "
                     "refused the connection\n",
                     {},
                     ":4095"},
        FailureCase {"NoWindow",
                     "dummy",
                     0,
                     false,
                     1,
                     "[Zaz-E] [ZazE_Initialise] - Failed to Intialise Window\n",
                     {"GR_InitialiseRender"}},
        FailureCase {"RendererFailsAfterWindow",
                     "dummy",
                     0,
                     true,
                     1,
                     "[Zaz-E] [ZazE_Initialise] - Failed to Intialise Window\n",
                     {"GR_InitialiseRender", "GR_Shutdown"}},
        FailureCase {"NoVram",
                     "dummy",
                     1,
                     true,
                     0,
                     "[Zaz-E] [ZazE_Initialise] - Failed to Intialise PSX.\n",
                     {"GR_InitialiseRender", "GR_InitialisePSX", "GR_Shutdown"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
