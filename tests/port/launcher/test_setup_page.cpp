// The Setup page drawn without a window, in the launcher's width, over a data folder whose
// path is longer than a line: nothing it draws reaches past the window's right edge.
#include "port/launcher/launcher_window.h"

#include "port/host/data_dir.h"
#include "port/host/settings.h"
#include "tests/support/temp_dir.h"

#include "imgui.h"
#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(SetupPage, ALongDataFolderPathStaysInsideTheWindow)
{
    vorl_test::TempDir top("setup-page");
    std::string data = top.str();
    while (data.size() < 200)
        data += "/a_folder_with_a_rather_long_name";
    std::filesystem::create_directories(data);
    setenv("VORL_DATA_DIR", (data + "/").c_str(), 1);
    ASSERT_EQ(std::string(data_dir()), data + "/");

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(720, 640); // the launcher's window
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    Settings settings {};
    settings_defaults(&settings);
    LauncherRun run;
    run.settings = &settings;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("setup", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);
        setup_page_draw(&run);
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (frame == 1) {
            EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x + 0.5f) << "a line runs past the edge";
        }
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext(ctx);
}

} // namespace

namespace {

// Only window sizes that fit the usable screen are offered: the smallest alone on a screen
// smaller than all of them, every one when SDL can't tell the screen's size.
TEST(SetupPage, WindowSizesLargerThanTheScreenAreNotOffered)
{
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> offered;
    };
    const Case cases[] = {
        {1280, 1024, {{960, 720}, {1280, 960}}},
        {1920, 1050, {{960, 720}, {1280, 960}}},
        {1920, 1080, {{960, 720}, {1280, 960}, {1440, 1080}}},
        {1366, 768, {{960, 720}}},
        {2560, 1440, {{960, 720}, {1280, 960}, {1440, 1080}, {1600, 1200}, {1920, 1440}}},
        {800, 600, {{960, 720}}},
        {0, 0, {{960, 720}, {1280, 960}, {1440, 1080}, {1600, 1200}, {1920, 1440}, {2560, 1920}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::vector<std::pair<int, int>> offered;
        for (const WindowSize& size : launcher_window_sizes(c.w, c.h))
            offered.emplace_back(size.width, size.height);
        EXPECT_EQ(offered, c.offered);
    }
}

} // namespace
