// The F1 menu's tabs on a real game window, clicked through the X server as a hand clicks
// (the pointer put on a tab and the button pressed before the window draws again): every
// click switches the page shown, not only the highlighted header, before and after the
// menu is closed and opened again.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "port/settings/settings.h"
#include "tests/port/overlay/overlay_test_util.h"
#include "tests/support/x_button.h"

#include "imgui.h"
#include "imgui_internal.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kW = 960, kH = 720;

class MenuTabs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests need a display (run under xvfb-run)";
        overlay_test::data_folder();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        window = overlay_test::gl_window("overlay tabs", kW, kH, &gl);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        overlay_reset();
        settings_defaults(&settings);
        overlay_attach(&settings, nullptr);
    }
    void TearDown() override
    {
        menu_set_open(false);
        // The interface context lives on for the process; the window it knew does not.
        overlay_reset();
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
    }

    // One presented image as the game makes it: the event pump hands every event to the
    // overlay's filter, then the overlay draws over the picture.
    void frame()
    {
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            overlay_event_filter(&ev);
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        overlay_draw();
        SDL_GL_SwapWindow(window);
    }

    ImGuiTabBar* tab_bar()
    {
        ImGuiWindow* menu = ImGui::FindWindowByName("Settings (F1)");
        return menu ? GImGui->TabBars.GetByKey(menu->GetID("tabs")) : nullptr;
    }

    struct Spot {
        std::string label;
        ImGuiID id;
        int x, y;
    };
    std::vector<Spot> spots()
    {
        std::vector<Spot> found;
        if (ImGuiTabBar* bar = tab_bar())
            for (const ImGuiTabItem& tab : bar->Tabs)
                found.push_back({bar->GetTabName(&tab), tab.ID, int(bar->BarRect.Min.x + tab.Offset + tab.Width / 2),
                                 int((bar->BarRect.Min.y + bar->BarRect.Max.y) / 2)});
        return found;
    }

    // Frames until SDL has heard the left button go to `down`, within a bound.
    bool button_heard(bool down)
    {
        for (int i = 0; i < 500; ++i) {
            frame();
            if (((SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) == down)
                return true;
            SDL_Delay(10);
        }
        return false;
    }

    // The pointer put there and the button pressed before the window draws again, held
    // for a while as the frames go on, and let go.
    void hand_click(XButton& button, int x, int y)
    {
        int left = 0, top = 0;
        SDL_GetWindowPosition(window, &left, &top);
        button.jump(left + x, top + y);
        button.press(true);
        ASSERT_TRUE(button_heard(true));
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
             std::chrono::steady_clock::now() < until;) {
            SDL_Delay(10);
            frame();
        }
        button.press(false);
        ASSERT_TRUE(button_heard(false));
        frame();
        frame();
    }

    // The page the last frame drew, by an item only that page draws.
    static std::string page_shown()
    {
        float x0, y0, x1, y1;
        const std::pair<const char*, const char*> pages[] = {
            {"Fullscreen", "Settings"}, {"key Up", "Controls"}, {"Open any node", "Cheats"}};
        std::string shown = "Mods";
        int count = 0;
        for (const auto& [item, page] : pages)
            if (overlay_menu_item_rect(item, &x0, &y0, &x1, &y1)) {
                shown = page;
                ++count;
            }
        return count > 1 ? "several" : shown;
    }

    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    Settings settings {};
};

TEST_F(MenuTabs, EveryClickOnATabShowsItsPage)
{
    XButton button;
    ASSERT_TRUE(button.ready()) << "no XTest on the display";
    menu_set_open(true);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(page_shown(), "Settings");
    // Across every pair of tabs, then once more after closing and opening the menu.
    const int order[] = {1, 2, 3, 0, 2, 1, 3, 1, 0, 3, 2, 0, 3};
    for (int round = 0; round < 2; ++round) {
        for (const int to : order) {
            // Where the headers are now, as a hand would see them.
            const std::vector<Spot> tabs = spots();
            ASSERT_EQ(tabs.size(), 4u);
            SCOPED_TRACE(testing::Message() << "round " << round << ", to " << tabs[to].label);
            ASSERT_NO_FATAL_FAILURE(hand_click(button, tabs[to].x, tabs[to].y));
            ImGuiTabBar* bar = tab_bar();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->SelectedTabId, tabs[to].id) << "the header";
            EXPECT_EQ(bar->VisibleTabId, tabs[to].id) << "the page";
            EXPECT_EQ(page_shown(), tabs[to].label);
        }
        menu_set_open(false);
        frame();
        menu_set_open(true);
        for (int i = 0; i < 3; ++i)
            frame();
        EXPECT_EQ(page_shown(), "Mods") << "the menu opens again on the last tab";
    }
}

} // namespace
