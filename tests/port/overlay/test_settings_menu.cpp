// The "Settings (F1)" menu in a headless interface context, worked with the mouse and the
// keyboard focus: each control's flag bit, one apply call per frame, and the bits reaching
// the host's settings-apply callback, which handles them in its fixed order.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "port/program/hooks.h"
#include "port/settings/settings.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/mods.h"
#include "tests/port/overlay/overlay_test_util.h"

#include "imgui_internal.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<int> g_applied;
void record_apply(int flags) { g_applied.push_back(flags); }

class SettingsMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        overlay_test::data_folder();
        ctx = overlay_test::headless_context(vw, vh);
        overlay_reset();
        settings_defaults(&settings);
        overlay_attach(&settings, record_apply);
        menu_set_open(true);
        overlay.text_packs = {{"ja", "Japanese (original)"}, {"en", "English fans"}};
        overlay.voice_packs = {{"ja", "Japanese (original)"}};
        g_applied.clear();
        // A window sized to its content is laid out in its first frames before it shows.
        for (int i = 0; i < 3; ++i)
            frame();
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }

    void frame()
    {
        ImGui::NewFrame();
        overlay_menu_draw(0, 0, vw, vh);
        ImGui::Render();
    }

    ImVec2 at(const char* item, float fx = 0.5f)
    {
        float x0, y0, x1, y1;
        EXPECT_TRUE(overlay_menu_item_rect(item, &x0, &y0, &x1, &y1)) << item;
        return ImVec2(std::max(x0 + 1, x0 + (x1 - x0) * fx), (y0 + y1) / 2);
    }

    // A press in one frame, the release in the next.
    void click(ImVec2 p)
    {
        overlay_test::click_at(p, [this] { frame(); });
    }
    void click(const char* item, float fx = 0.5f) { click(at(item, fx)); }

    float vw = 1280, vh = 960;
    ImGuiContext* ctx = nullptr;
    Settings settings {};
    std::vector<std::string> findings; // of the settings.ini a test reads
};

TEST_F(SettingsMenu, EachControlRaisesItsBit)
{
    struct Case {
        const char* item;
        float fx;
        int flags;
    };
    const Case cases[] = {
        {"Fullscreen", 0.05f, 0x01},   {"VSync", 0.05f, 0x01},         {"Smooth motion", 0.05f, 0x01},
        {"Render scale", 0.98f, 0x01}, {"Volume", 0.0f, 0x02},         {"Quit game", 0.5f, 0x10},
        {"tab Cheats", 0.5f, 0},       {"Open any node", 0.05f, 0x40}, {"Genome save title", 0.05f, 0x40},
        {"Turbo", 0.98f, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        g_applied.clear();
        click(c.item, c.fx);
        if (c.flags == 0)
            EXPECT_TRUE(g_applied.empty());
        else
            EXPECT_EQ(g_applied, std::vector<int> {c.flags}) << "exactly one call with exactly its bit";
    }
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(settings.vsync, 0);
    EXPECT_EQ(settings.render_scale, 8);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_EQ(settings.cheat_open_nodes, 1);
    EXPECT_EQ(settings.cheat_genome, 1);
    EXPECT_EQ(settings.turbo, 8);
}

// A closing that can't write settings.ini says so on standard error with the path, in a
// toast and at the top of the menu, until a later closing writes the file.
TEST_F(SettingsMenu, AFailedSaveIsSaidUntilASaveWorks)
{
    const std::string path = settings_file_path();
    ASSERT_EQ(path, overlay_test::data_folder() + "/settings.ini");
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path); // no file can take its place
    testing::internal::CaptureStderr();
    menu_set_open(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("vorl: can't write " + path + " (", 0), 0u) << said;
    EXPECT_NE(std::string(overlay.toast).find("Settings not saved: " + path + " can't be written"), std::string::npos)
        << overlay.toast;
    menu_set_open(true);
    frame();
    float x0, y0, x1, y1;
    EXPECT_TRUE(overlay_menu_item_rect("Settings not saved", &x0, &y0, &x1, &y1));

    std::filesystem::remove_all(path);
    menu_set_open(false);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    menu_set_open(true);
    frame();
    EXPECT_FALSE(overlay_menu_item_rect("Settings not saved", &x0, &y0, &x1, &y1));
}

// A settings.ini too large to read holds the player's settings all the same: opening and
// closing the menu leaves it as it is and says where it stands and how to mend it.
TEST_F(SettingsMenu, ClosingLeavesASettingsFileThatCouldNotBeReadAsItIs)
{
    const std::string path = settings_file_path();
    std::filesystem::remove_all(path);
    const std::string text =
        "volume = 40\nmods = -oldmod\nturbo = 3\nvsync = 0\n; " + std::string(1 << 20, 'x') + "\n";
    std::ofstream(path, std::ios::binary) << text;
    testing::internal::CaptureStderr();
    settings_load(&settings, findings);
    menu_set_open(false);
    menu_set_open(true);
    frame();
    menu_set_open(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::file_size(path), text.size()) << said;
    EXPECT_NE(said.find("vorl: " + path + " is left as it is, the settings were not saved"), std::string::npos)
        << said;
    EXPECT_EQ(std::string(overlay.toast).rfind("Settings not saved: " + path + " is larger than 1048576 bytes: "
                                               "make it smaller, or remove it to start from the defaults, and start "
                                               "vorl again.", 0), 0u)
        << overlay.toast;
    std::filesystem::remove_all(path);
    settings_load(&settings, findings);
}

// A settings.ini too large to read is named at the top of the open Settings tab, before
// any closing tried to write it; a file that was read is not.
TEST_F(SettingsMenu, ASettingsFileThatCouldNotBeReadIsNamedInTheOpenMenu)
{
    const std::string path = settings_file_path();
    std::filesystem::remove_all(path);
    std::ofstream(path, std::ios::binary) << "volume = 40\n; " + std::string(1 << 20, 'x') + "\n";
    settings_load(&settings, findings);
    ASSERT_EQ(findings.size(), 1u);
    ASSERT_EQ(overlay.save_problem[0], '\0');
    frame();
    float x0, y0, x1, y1, fx0, fy0, fx1, fy1;
    ASSERT_TRUE(overlay_menu_item_rect("Settings not saved", &x0, &y0, &x1, &y1));
    EXPECT_FALSE(overlay_menu_item_rect(("note " + findings[0]).c_str(), &fx0, &fy0, &fx1, &fy1))
        << "said once, as the problem";
    ASSERT_TRUE(overlay_menu_item_rect("Fullscreen", &fx0, &fy0, &fx1, &fy1));
    EXPECT_LT(y1, fy0) << "above the settings";
    std::string drawn; // the Settings page is a window of its own inside the menu
    for (const ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("settings_page") != std::string::npos)
            drawn += overlay_test::text_drawn(w);
    EXPECT_NE(drawn.find("Settingsnotsaved:"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("islargerthan1048576bytes"), std::string::npos) << drawn;

    std::filesystem::remove_all(path);
    settings_load(&settings, findings);
    frame();
    EXPECT_FALSE(overlay_menu_item_rect("Settings not saved", &x0, &y0, &x1, &y1));
}

// What the reading of settings.ini did not take as written is said at the top of the
// Settings tab as the start said it, until a reading takes every line.
TEST_F(SettingsMenu, TheSettingsTabSaysWhatTheReadingDidNotTake)
{
    const std::string path = settings_file_path();
    std::filesystem::remove_all(path);
    std::ofstream(path) << "volume = 150\nvsnc = 0\n";
    settings_load(&settings, findings);
    const std::vector<std::string> said = {
        path + ": volume = 150 is outside 0 to 100; using 100",
        path + ": unknown setting 'vsnc' (did you mean vsync?); the line is kept as it is",
    };
    ASSERT_EQ(findings, said);
    frame();
    float x0, y0, x1, y1, fx0, fy0, fx1, fy1;
    ASSERT_TRUE(overlay_menu_item_rect("Fullscreen", &fx0, &fy0, &fx1, &fy1));
    for (const std::string& finding : said) {
        SCOPED_TRACE(finding);
        ASSERT_TRUE(overlay_menu_item_rect(("note " + finding).c_str(), &x0, &y0, &x1, &y1));
        EXPECT_LT(y1, fy0) << "above the settings";
    }
    EXPECT_FALSE(overlay_menu_item_rect("Settings not saved", &x0, &y0, &x1, &y1)) << "the file was read";

    std::filesystem::remove_all(path);
    findings.clear();
    settings_load(&settings, findings);
    frame();
    for (const std::string& finding : said)
        EXPECT_FALSE(overlay_menu_item_rect(("note " + finding).c_str(), &x0, &y0, &x1, &y1)) << finding;
}

// The Mods tab says what the start said of the load order, as the launcher's Mods tab does.
TEST_F(SettingsMenu, TheModsTabShowsTheLoadOrdersNotes)
{
    const std::string mods = overlay_test::data_folder() + "/mods";
    std::filesystem::create_directories(mods + "/Big");
    testing::internal::CaptureStderr();
    mods_apply("-big", "", nullptr);
    testing::internal::GetCapturedStderr();
    const std::string note = "note load order: \"-big\" names no mod folder, and is dropped; the folder is \"Big\": "
                             "names must match exactly, so it is on";
    float x0, y0, x1, y1;
    click("tab Mods");
    frame();
    EXPECT_TRUE(overlay_menu_item_rect(note.c_str(), &x0, &y0, &x1, &y1));
    EXPECT_GT(x1 - x0, 0.0f);

    mods_apply_reset();
    frame();
    EXPECT_FALSE(overlay_menu_item_rect(note.c_str(), &x0, &y0, &x1, &y1));
    std::filesystem::remove_all(mods);
}

// A mod unpacked one folder too deep is marked after its name in the Mods tab, and only
// that mod; the pointer on the marker shows where it really lies.
TEST_F(SettingsMenu, TheModsTabMarksANestedMod)
{
    const std::string mods = overlay_test::data_folder() + "/mods";
    std::filesystem::create_directories(mods + "/Outer/Outer");
    std::ofstream(mods + "/Outer/Outer/main.lua") << "vorl.log('hi')\n";
    std::filesystem::create_directories(mods + "/Plain");
    std::ofstream(mods + "/Plain/main.lua") << "vorl.log('hi')\n";
    testing::internal::CaptureStderr();
    mods_apply("+Outer|+Plain", "", nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(mods_applied().size(), 2u);
    click("tab Mods");
    frame();
    float x0, y0, x1, y1;
    ASSERT_TRUE(overlay_menu_item_rect("nested Outer", &x0, &y0, &x1, &y1));
    EXPECT_FALSE(overlay_menu_item_rect("nested Plain", &x0, &y0, &x1, &y1));
    ImGui::GetIO().MousePos = at("nested Outer");
    frame();
    frame();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tip != nullptr && tip->Active) << "no tooltip on the marker";

    mods_apply_reset();
    std::filesystem::remove_all(mods);
}

TEST_F(SettingsMenu, DraggingVolumeAppliesInEveryFrameItChanges)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at("Volume", 0.99f);
    frame();
    io.MouseDown[0] = true;
    int changed_frames = 0;
    for (float fx = 0.99f; fx >= 0.5f; fx -= 0.05f) {
        const int before = settings.volume;
        g_applied.clear();
        io.MousePos = at("Volume", fx);
        frame();
        if (settings.volume != before) {
            ++changed_frames;
            EXPECT_EQ(g_applied, std::vector<int> {0x02});
        } else {
            EXPECT_TRUE(g_applied.empty());
        }
    }
    io.MouseDown[0] = false;
    frame();
    EXPECT_GE(changed_frames, 8);
    EXPECT_NEAR(settings.volume, 50, 6);
}

TEST_F(SettingsMenu, TurboIsNeverStoredAsOne)
{
    click("tab Cheats");
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at("Turbo", 0.0f);
    frame();
    io.MouseDown[0] = true;
    bool saw_zero = false, saw_two = false;
    for (float fx = 0.0f; fx <= 0.35f; fx += 0.01f) {
        io.MousePos = at("Turbo", fx);
        frame();
        EXPECT_NE(settings.turbo, 1);
        saw_zero |= settings.turbo == 0;
        saw_two |= settings.turbo == 2;
    }
    io.MouseDown[0] = false;
    frame();
    EXPECT_TRUE(saw_zero && saw_two);
}

TEST_F(SettingsMenu, PackComboSendsOnlyAnotherPack)
{
    std::snprintf(settings.text_lang, sizeof settings.text_lang, "ja");
    // A popup settles where it shows over its first frames; its items are clicked after.
    auto choose = [&](const char* pack) {
        click("Text / subtitles");
        frame();
        frame();
        click(pack);
    };
    choose("pack ja");
    EXPECT_TRUE(g_applied.empty()) << "the pack in use chosen again sends nothing";
    EXPECT_STREQ(settings.text_lang, "ja");
    choose("pack en");
    EXPECT_EQ(g_applied, std::vector<int> {0x04});
    EXPECT_STREQ(settings.text_lang, "en");
    frame();
    float x0, y0, x1, y1;
    EXPECT_FALSE(overlay_menu_item_rect("pack en", &x0, &y0, &x1, &y1)) << "the list closed";
}

TEST_F(SettingsMenu, TheFocusStartsOnFullscreenAndActivatesIt)
{
    // The opening frame in SetUp put the focus on the first item.
    EXPECT_FALSE(overlay.just_opened);
    ImGuiIO& io = ImGui::GetIO();
    frame();
    io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    frame();
    frame();
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(g_applied, std::vector<int> {0x01});
}

// Which tab a drawn menu shows, by an item only that tab draws.
std::string shown_tab()
{
    float x0, y0, x1, y1;
    const std::pair<const char*, const char*> tabs[] = {
        {"Fullscreen", "Settings"}, {"key Up", "Controls"}, {"Open any node", "Cheats"}};
    for (const auto& [item, tab] : tabs)
        if (overlay_menu_item_rect(item, &x0, &y0, &x1, &y1))
            return tab;
    return "Mods";
}

// SDL's log lines of the menu's focus trace.
std::vector<std::string> g_focus_log;
void log_spy(void*, int, SDL_LogPriority, const char* message)
{
    const std::string line = message;
    if (line.rfind("menu focus: ", 0) == 0)
        g_focus_log.push_back(line.substr(12, line.find(" (frame") - 12));
}

// The menu as a run starts it, with these variables in the environment.
class MenuFromEnvironment : public SettingsMenu {
protected:
    void restart(const char* tab, bool debug)
    {
        if (tab)
            setenv("VORL_MENU_TAB", tab, 1);
        if (debug)
            setenv("VORL_MENU_DEBUG", "1", 1);
        overlay_reset();
        overlay_attach(&settings, record_apply);
        menu_set_open(true);
        overlay.text_packs = {{"ja", "Japanese (original)"}, {"en", "English fans"}};
        for (int i = 0; i < 3; ++i)
            frame();
        unsetenv("VORL_MENU_TAB");
        unsetenv("VORL_MENU_DEBUG");
    }
    void TearDown() override
    {
        SDL_LogSetOutputFunction(nullptr, nullptr);
        overlay_reset();
        SettingsMenu::TearDown();
    }
    // One navigation input pressed in one frame, released in the next two (a move lands
    // a frame after its request).
    void nav(ImGuiNavInput input)
    {
        ImGui::GetIO().NavInputs[input] = 1.0f;
        for (int i = 0; i < 3; ++i)
            frame();
    }
};

TEST_F(MenuFromEnvironment, MenuTabOpensTheTabItNamesAndSaysAWrongName)
{
    const struct {
        const char* value;
        const char* tab;
        const char* said; // on standard error
    } cases[] = {
        {"controls", "Controls", ""},
        {"settings", "Settings", ""},
        {"Cheats", "Cheats", ""},
        {"mods", "Mods", ""},
        {"sound", "Settings",
         "vorl: VORL_MENU_TAB=sound names no tab of the F1 menu (settings, controls, cheats or mods)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        restart("settings", false); // from a known tab
        testing::internal::CaptureStderr();
        restart(c.value, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(shown_tab(), c.tab);
        // Only the first drawing of a run is steered: the user's choice stays after it.
        click("tab Cheats");
        frame();
        EXPECT_EQ(shown_tab(), "Cheats");
    }
}

TEST_F(MenuFromEnvironment, MenuDebugLogsEveryFocusMove)
{
    SDL_LogSetOutputFunction(log_spy, nullptr);
    g_focus_log.clear();
    restart(nullptr, true);
    EXPECT_EQ(g_focus_log, std::vector<std::string> {"Fullscreen"});
    // Up to the tabs, right to Controls, into it, down its first column of key buttons to
    // "Default keys" (the interface leaves the table at the second press below its last
    // row), and across to a button of the second column.
    nav(ImGuiNavInput_DpadUp);
    nav(ImGuiNavInput_DpadRight);
    nav(ImGuiNavInput_Activate);
    for (int i = 0; i < 9; ++i)
        nav(ImGuiNavInput_DpadDown);
    nav(ImGuiNavInput_DpadUp);
    nav(ImGuiNavInput_DpadRight);
    const std::vector<std::string> expected = {"Fullscreen", "tab Settings", "tab Controls", "key Up",    "key Left",
                                               "key Cross",  "key Square",   "key L1",       "key L2",    "key L3",
                                               "key Start",  "Default keys", "key Start",    "key Select"};
    EXPECT_EQ(g_focus_log, expected);

    // Down the Settings tab into the text packs' list, and along it.
    restart("settings", true);
    g_focus_log.clear();
    for (int i = 0; i < 4; ++i)
        nav(ImGuiNavInput_DpadDown);
    nav(ImGuiNavInput_Activate);
    nav(ImGuiNavInput_DpadDown);
    EXPECT_EQ(g_focus_log,
              (std::vector<std::string> {"Smooth motion", "Render scale", "Volume", "Text / subtitles", "pack ja",
                                         "pack en"}));
}

// Two buttons a row, each shoulder button beside its partner; a key refused for being
// another button's is said above the table until the next rebinding starts.
TEST_F(SettingsMenu, TheControlsTablePairsEachButtonWithItsPartner)
{
    click("tab Controls");
    const std::pair<const char*, const char*> rows[] = {{"Up", "Down"},       {"Left", "Right"}, {"Cross", "Circle"},
                                                        {"Square", "Triangle"}, {"L1", "R1"},     {"L2", "R2"},
                                                        {"L3", "R3"},           {"Start", "Select"}};
    float last_y = -1.0f;
    for (const auto& [left, right] : rows) {
        SCOPED_TRACE(left);
        float lx0, ly0, lx1, ly1, rx0, ry0, rx1, ry1;
        ASSERT_TRUE(overlay_menu_item_rect((std::string("key ") + left).c_str(), &lx0, &ly0, &lx1, &ly1));
        ASSERT_TRUE(overlay_menu_item_rect((std::string("key ") + right).c_str(), &rx0, &ry0, &rx1, &ry1));
        EXPECT_EQ(ly0, ry0) << "on one row";
        EXPECT_LT(lx1, rx0) << "the first on the left";
        EXPECT_GT(ly0, last_y) << "rows in this order";
        last_y = ly0;
    }

    float x0, y0, x1, y1;
    EXPECT_FALSE(overlay_menu_item_rect("rebind note", &x0, &y0, &x1, &y1));
    click("key Left");
    ASSERT_EQ(overlay.rebinding, 2);
    SDL_Event key {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_C;
    EXPECT_EQ(overlay_event_filter(&key), 1);
    frame();
    EXPECT_STREQ(settings.keys[2], "Left");
    EXPECT_TRUE(overlay_menu_item_rect("rebind note", &x0, &y0, &x1, &y1)) << overlay.rebind_note;
    click("key Left");
    EXPECT_EQ(overlay.rebinding, 2);
    frame();
    EXPECT_FALSE(overlay_menu_item_rect("rebind note", &x0, &y0, &x1, &y1));
    overlay.rebinding = -1;
}

// After Alt+Return the window is full screen behind the settings' back: the menu opens
// showing the window as it is, and its box then turns full screen off and on again.
int g_fullscreen = 0;
int spy_is_fullscreen() { return g_fullscreen; }
void spy_toggle_fullscreen() { g_fullscreen = !g_fullscreen; }

TEST_F(SettingsMenu, FullscreenShowsAndActsOnTheWindowAsItIs)
{
    HostConsole spies {};
    spies.is_fullscreen = spy_is_fullscreen;
    spies.toggle_fullscreen = spy_toggle_fullscreen;
    host_console_set(&spies);
    settings_defaults(&g_settings);
    ASSERT_EQ(g_settings.fullscreen, 0);
    overlay_attach(&g_settings, settings_apply);
    menu_set_open(false);
    g_fullscreen = 1; // Alt+Return while the menu was closed
    menu_set_open(true);
    frame();
    EXPECT_EQ(g_settings.fullscreen, 1) << "the box shows the window full screen";
    click("Fullscreen", 0.05f);
    EXPECT_EQ(g_fullscreen, 0) << "unticked: back to a window";
    EXPECT_EQ(g_settings.fullscreen, 0);
    click("Fullscreen", 0.05f);
    EXPECT_EQ(g_fullscreen, 1) << "ticked: full screen again";
    menu_set_open(false);
    g_fullscreen = 0; // and Alt+Return back
    menu_set_open(true);
    frame();
    EXPECT_EQ(g_settings.fullscreen, 0);
    host_console_set(nullptr);
    menu_set_open(false);
}

TEST_F(SettingsMenu, ResumeClosesWithoutApplying)
{
    click("Resume");
    EXPECT_FALSE(menu_is_open());
    EXPECT_TRUE(g_applied.empty());
}

TEST_F(SettingsMenu, WindowSizeFollowsTheViewport)
{
    struct Case {
        float vw, vh, scale, width;
    };
    const Case cases[] = {
        {1280, 1080, 2.0f, 1200.0f}, {1280, 960, 960.0f / 540.0f, 600.0f * 960.0f / 540.0f}, {320, 240, 1.0f, 313.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vw);
        EXPECT_FLOAT_EQ(overlay_menu_scale(c.vw, c.vh), c.scale);
        vw = c.vw;
        vh = c.vh;
        ImGui::GetIO().DisplaySize = ImVec2(vw, vh);
        frame();
        frame();
        ImGuiWindow* w = ImGui::FindWindowByName("Settings (F1)");
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->Size.x, c.width, 1.0f) << "window sizes are whole pixels";
        EXPECT_LE(w->Size.y, 0.95f * vh + 0.5f);
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2, vw / 2, 1.0f) << "centred";
        float x0, y0, x1, y1;
        ASSERT_TRUE(overlay_menu_item_rect("Resume", &x0, &y0, &x1, &y1));
        // The paddings grow with the font (the overlay's own style is back after the menu).
        const float padding = ImFloor(ImGui::GetStyle().FramePadding.y * c.scale);
        EXPECT_NEAR(y1 - y0, 15.0f * c.scale + 2 * padding, 0.5f) << "15 s pixel text (whole pixels), s times the padding";
        if (c.vh >= 960) {
            EXPECT_FALSE(w->ScrollbarY) << "the height follows the content";
        }
    }
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, ImGuiStyle().FramePadding.y) << "the style is restored";
}

// The window keeps its place and size as tabs switch, so a click where a tab was a moment
// ago still finds it; the pages the menu fills itself fit its room without scrolling.
TEST_F(SettingsMenu, TheWindowStaysPutAsTabsSwitch)
{
    for (const ImVec2 view : {ImVec2(1280, 800), ImVec2(1280, 1080), ImVec2(640, 480)}) {
        SCOPED_TRACE(testing::Message() << view.x << "x" << view.y);
        vw = view.x;
        vh = view.y;
        ImGui::GetIO().DisplaySize = view;
        click("tab Settings");
        frame();
        const ImGuiWindow* w = ImGui::FindWindowByName("Settings (F1)");
        ASSERT_NE(w, nullptr);
        const ImVec2 pos = w->Pos, size = w->Size;
        const ImVec2 settings_tab = at("tab Settings");
        for (const char* tab : {"Controls", "Cheats", "Mods", "Settings", "Cheats"}) {
            SCOPED_TRACE(tab);
            // Clicked where it was when the Settings page showed.
            click(at((std::string("tab ") + tab).c_str()));
            frame();
            EXPECT_EQ(shown_tab(), tab);
            EXPECT_EQ(w->Pos.x, pos.x);
            EXPECT_EQ(w->Pos.y, pos.y);
            EXPECT_EQ(w->Size.x, size.x);
            EXPECT_EQ(w->Size.y, size.y);
            EXPECT_EQ(at("tab Settings").y, settings_tab.y) << "the tab row stays";
            EXPECT_LE(w->Size.y, 0.95f * vh + 0.5f);
            if (view.y >= 800) {
                const std::string page = std::string(tab) == "Settings" ? "settings_page"
                    : std::string(tab) == "Controls"                    ? "controls_page"
                    : std::string(tab) == "Cheats"                      ? "cheats_page"
                                                                        : "mods_page";
                bool found = false;
                for (const ImGuiWindow* child : GImGui->Windows)
                    if (child->Active && std::string(child->Name).find("/" + page) != std::string::npos) {
                        found = true;
                        EXPECT_FALSE(child->ScrollbarY) << page << " fits the room the window keeps";
                    }
                EXPECT_TRUE(found) << page;
            }
        }
    }
}

// The note beside "Smooth motion" says the rate in effect; the label itself names none.
TEST_F(SettingsMenu, SmoothMotionSaysTheRateInEffect)
{
    const struct {
        int smooth;
        const char* line;
    } cases[] = {
        {1, "Smooth motion (60 fps: in-between frames; game speed unchanged)Auto"},
        {0, "Smooth motion (off: the original 12/30 fps)Auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.smooth);
        settings.smooth = c.smooth;
        frame();
        std::string drawn;
        for (const ImGuiWindow* child : GImGui->Windows)
            if (child->Active && std::string(child->Name).find("/settings_page") != std::string::npos)
                drawn = overlay_test::text_drawn(child);
        EXPECT_NE(drawn.find(overlay_test::without_blanks(c.line)), std::string::npos) << drawn;
    }
}

// The frame's bits go to the host's settings-apply callback in one call, which handles
// them in its order: display, volume, packs, cheats, keys, quit.
std::vector<std::string> g_console;
void spy_render_scale(int s) { g_console.push_back("render_scale " + std::to_string(s)); }
void spy_smooth(int) { g_console.push_back("smooth"); }
void spy_vsync(int) { g_console.push_back("vsync"); }
void spy_swap(int) { g_console.push_back("swap_interval"); }
int spy_fullscreen() { return 0; }
void spy_toggle() { g_console.push_back("toggle_fullscreen"); }
void spy_volume(float v) { g_console.push_back("volume " + std::to_string(int(v * 100 + 0.5f))); }
int g_map[16];
int* spy_keyboard_map()
{
    g_console.push_back("keys");
    return g_map;
}

TEST_F(SettingsMenu, FlagsOfOneFrameReachSettingsApplyInItsOrder)
{
    HostConsole spies {};
    spies.set_render_scale = spy_render_scale;
    spies.set_smooth = spy_smooth;
    spies.set_vsync = spy_vsync;
    spies.enable_swap_interval = spy_swap;
    spies.is_fullscreen = spy_fullscreen;
    spies.toggle_fullscreen = spy_toggle;
    spies.set_master_volume = spy_volume;
    spies.keyboard_map = spy_keyboard_map;
    host_console_set(&spies);
    settings_defaults(&g_settings);
    overlay_attach(&g_settings, settings_apply);
    frame();

    // A key bound through the event filter, then the volume moved in the same frame.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at("Volume", 0.0f);
    frame();
    g_console.clear();
    std::snprintf(g_settings.keys[0], sizeof g_settings.keys[0], "W");
    overlay.keys_changed = true;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    EXPECT_EQ(g_console, (std::vector<std::string> {"volume 0", "keys"}));
    EXPECT_EQ(g_map[14], int(SDL_SCANCODE_W)) << "the Up binding reached the keyboard pad";

    g_console.clear();
    click("Fullscreen", 0.05f);
    EXPECT_EQ(g_console,
              (std::vector<std::string> {"render_scale 0", "smooth", "vsync", "swap_interval", "toggle_fullscreen"}));
    host_console_set(nullptr);
}

} // namespace

namespace {

// Every row the menu shows is worked through its widget on its tab, whatever row the
// table gains: the closing writes the row's key with the value the widget gave.
TEST_F(SettingsMenu, EveryRowsWidgetWritesItsKeyToSettingsIni)
{
    int worked = 0;
    for (const SettingRow& row : settings_rows()) {
        const SettingWidget& w = row.menu;
        if (w.kind == kWidgetNone)
            continue;
        SCOPED_TRACE(row.key);
        // Each opening rescans the packs of the data folder, which has none.
        overlay.text_packs = {{"ja", "Japanese (original)"}, {"en", "English fans"}};
        overlay.voice_packs = {{"ja", "Japanese (original)"}, {"fr", "French fans"}};
        const std::string name = w.name ? w.name : w.label;
        click(("tab " + std::string(w.tab)).c_str());
        frame();
        std::string value;
        switch (w.kind) {
        case kWidgetCheckbox:
            value = settings.*row.field == 0 ? "1" : "0";
            click(name.c_str(), 0.05f);
            break;
        case kWidgetSlider:
            value = std::to_string(row.high);
            click(name.c_str(), 0.999f);
            break;
        case kWidgetPackCombo: {
            const std::vector<PackInfo>& packs =
                std::string(w.packs) == "dub" ? overlay.voice_packs : overlay.text_packs;
            ASSERT_NE(packs.back().id, settings_row_text(row, &settings)) << "the last pack is another one";
            value = packs.back().id;
            // A popup settles where it shows over its first frames; its items are clicked after.
            click(name.c_str());
            frame();
            frame();
            click(("pack " + value).c_str());
            break;
        }
        default: ADD_FAILURE() << "the test works no widget of kind " << w.kind;
        }
        menu_set_open(false);
        EXPECT_EQ(overlay_test::settings_line(settings_file_path(), row.key), std::string(row.key) + " = " + value);
        menu_set_open(true);
        for (int i = 0; i < 3; ++i)
            frame();
        ++worked;
    }
    EXPECT_GT(worked, 0);
}

} // namespace
