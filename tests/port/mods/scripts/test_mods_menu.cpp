// The menu event in a headless interface frame: a section per mod that has menu handlers
// or log lines, open from the start, and its handlers run only while its section is open.
#include "port/mods/mods.h"
#include "tests/port/mods/script_test_util.h"

#include "imgui.h"

#include <gtest/gtest.h>

namespace {

using script_test::Scripts;

class ModsMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640, 480);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame of the Mods tab; the first section shown is opened (1) or closed (-1).
    void frame(int first = 0)
    {
        ImGui::NewFrame();
        ImGui::Begin("menu");
        if (first != 0)
            ImGui::SetNextItemOpen(first > 0);
        mods_menu();
        ImGui::End();
        ImGui::Render();
    }
};

TEST_F(ModsMenu, SectionsStartOpenAndHandlersRunOnlyInAnOpenOne)
{
    Scripts s;
    const char* script = "vorl.on('menu', function() print('menu ' .. vorl.dir:sub(-1)) end)";
    s.mod("A", "-- nothing for the menu");
    s.mod("B", script);
    s.mod("C", script);
    s.start("+A|+B|+C");

    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod B] menu B\n[mod C] menu C\n")
        << "A has no section; B's and C's are open from the start";
    EXPECT_FALSE(ui_allowed) << "allowed only while the event runs";

    testing::internal::CaptureStdout();
    frame(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod C] menu C\n") << "B's section closed";
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod C] menu C\n") << "a closed section stays closed";

    // A line in A's log gives A a section, now the first one, open; B's stays closed.
    mod_log(s.runtime("A"), "hello");
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod C] menu C\n");
    frame(1);
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod C] menu C\n") << "opening A's changes nothing else";
}

TEST_F(ModsMenu, NoModsDrawNothing)
{
    Scripts s;
    s.start("");
    frame(1);
    EXPECT_FALSE(ui_allowed);
}

} // namespace
