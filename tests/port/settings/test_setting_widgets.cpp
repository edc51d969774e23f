// The one drawer of the rows' widgets in a headless interface context: every kind is
// drawn whichever screen shows it, and every answer goes into the setting through its row.
#include "port/settings/setting_widgets.h"
#include "port/settings/settings.h"

#include "tests/port/overlay/overlay_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Only window sizes that fit the usable screen are offered: the smallest alone on a screen
// smaller than all of them, every one when SDL can't tell the screen's size.
TEST(SettingWidgets, WindowSizesLargerThanTheScreenAreNotOffered)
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
        for (const WindowSize& size : settings_window_sizes(c.w, c.h))
            offered.emplace_back(size.width, size.height);
        EXPECT_EQ(offered, c.offered);
    }
}

// The items the drawer reported in the last frame, with where they lie (a framed item's
// frame without its label), as a screen's trace sees them.
std::vector<std::string> g_drawn;
std::map<std::string, ImRect> g_rects;

void record_item(const std::string& name, bool framed)
{
    ImVec2 max = ImGui::GetItemRectMax();
    if (framed)
        max.x = ImGui::GetItemRectMin().x + ImGui::CalcItemWidth();
    g_drawn.push_back(name);
    g_rects[name] = ImRect(ImGui::GetItemRectMin(), max);
}

class SettingWidgetDrawer : public testing::Test {
protected:
    void SetUp() override
    {
        ctx = overlay_test::headless_context(800, 600);
        settings_defaults(&settings);
        screen.settings = &settings;
        screen.text_packs = &text_packs;
        screen.voice_packs = &voice_packs;
        screen.drawn = record_item;
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }

    // One frame of one widget; whether the setting changed in it.
    bool frame(const SettingRow& row, const SettingWidget& w)
    {
        g_drawn.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoTitleBar);
        const bool changed = setting_widget_draw(screen, row, w);
        ImGui::End();
        ImGui::Render();
        return changed;
    }

    // A click on a drawn item, then frames for a list that opened to settle; the frames
    // in which the setting changed.
    int click(const char* item, const SettingRow& row, const SettingWidget& w)
    {
        int changed = 0;
        const auto found = g_rects.find(item);
        EXPECT_NE(found, g_rects.end()) << item << " was not drawn";
        if (found == g_rects.end())
            return 0;
        overlay_test::click_at(found->second.GetCenter(), [&] { changed += frame(row, w); });
        for (int i = 0; i < 2; ++i)
            changed += frame(row, w);
        return changed;
    }

    ImGuiContext* ctx = nullptr;
    Settings settings {};
    SettingsScreen screen;
    std::vector<PackInfo> text_packs = {{"ja", "Japanese (original)"}, {"en", "English fans"}};
    std::vector<PackInfo> voice_packs = {{"ja", "Japanese (original)"}};
};

// A widget of each kind, from either menu, draws its items under the names the screens
// trace them by; the F1 menu and the Setup page draw a row's widget the same way.
TEST_F(SettingWidgetDrawer, EveryKindIsDrawnInEitherMenu)
{
    const struct {
        const char* key;
        SettingWidget SettingRow::*menu;
        std::vector<std::string> drawn;
    } cases[] = {
        {"vsync", &SettingRow::setup, {"VSync"}},
        {"fullscreen", &SettingRow::setup, {"Windowed", "Fullscreen"}},
        {"fullscreen", &SettingRow::menu, {"Fullscreen"}},
        {"render_scale", &SettingRow::menu, {"Render scale"}},
        {"turbo", &SettingRow::menu, {"Turbo"}},
        {"width", &SettingRow::setup, {"Window size"}},
        {"voice_lang", &SettingRow::menu, {"Voices"}},
    };
    std::set<int> kinds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const SettingRow& row = *settings_row(c.key);
        const SettingWidget& w = row.*c.menu;
        kinds.insert(w.kind);
        EXPECT_FALSE(frame(row, w));
        EXPECT_EQ(g_drawn, c.drawn);
    }
    EXPECT_EQ(kinds,
              (std::set<int> {kWidgetCheckbox, kWidgetRadio, kWidgetSlider, kWidgetWindowSize, kWidgetPackCombo}))
        << "every kind a row can be given";
}

// Each answer is taken through its row: the setting changes once, in the frame of the
// click, and choosing what it holds already changes nothing.
TEST_F(SettingWidgetDrawer, AnswersGoIntoTheSettingThroughTheRow)
{
    const SettingRow& fullscreen = *settings_row("fullscreen");
    frame(fullscreen, fullscreen.setup);
    EXPECT_EQ(click("Fullscreen", fullscreen, fullscreen.setup), 1);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(click("Fullscreen", fullscreen, fullscreen.setup), 0) << "chosen again";
    EXPECT_EQ(click("Windowed", fullscreen, fullscreen.setup), 1);
    EXPECT_EQ(settings.fullscreen, 0);

    // No window to ask: every size is offered, the largest last.
    const SettingRow& width = *settings_row("width");
    frame(width, width.setup);
    click("Window size", width, width.setup);
    EXPECT_EQ(click("size 2560 x 1920", width, width.setup), 1);
    EXPECT_EQ(settings.width, 2560);
    EXPECT_EQ(settings.height, 1920);

    const SettingRow& text = *settings_row("text_lang");
    const std::string long_id(80, 'p');
    text_packs.push_back({long_id, "A pack with a long name"});
    for (const std::string& id : {std::string("en"), std::string("en"), long_id}) {
        SCOPED_TRACE(id);
        const std::string before = settings.text_lang;
        frame(text, text.menu);
        click("Text / subtitles", text, text.menu);
        EXPECT_EQ(click(("pack " + id).c_str(), text, text.menu), before == id.substr(0, 63) ? 0 : 1);
        // Cut to the row's field, the rest of it zeroed.
        EXPECT_EQ(std::string(settings.text_lang), id.substr(0, text.text_size - 1));
        const size_t n = std::strlen(settings.text_lang);
        EXPECT_EQ(std::string(settings.text_lang + n, sizeof settings.text_lang - n),
                  std::string(sizeof settings.text_lang - n, '\0'));
    }
}

} // namespace
