// The setup launcher on a real display: the program's screenshot mode on each tab, and
// the window driven frame by frame in this process (dropped discs, closing).
#include "port/launcher/launcher.h"
#include "port/launcher/launcher_window.h"

#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/settings/settings.h"
#include "port/launcher/sub_jobs.h"
#include "tests/port/overlay/overlay_test_util.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/x_button.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

using namespace launcher_test;

namespace {

// Test pictures are kept beside the build for a person to look at.
std::string artifact(const std::string& name)
{
    const char* build = getenv("VORL_BUILD_DIR");
    const std::string dir = std::string(build ? build : VORL_HOST_TEST_BUILD_DIR) + "/test-artifacts";
    fs::create_directories(dir);
    return dir + "/" + name;
}

struct Bmp {
    int width = 0, height = 0, bits = 0;
    std::string pixels;
};

Bmp read_bmp(const std::string& path)
{
    const std::string data = read_file(path);
    Bmp bmp;
    if (data.size() < 54 || data.compare(0, 2, "BM") != 0)
        return bmp;
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    bmp.width = i32(18);
    bmp.height = i32(22);
    bmp.bits = uint8_t(data[28]) | uint8_t(data[29]) << 8;
    bmp.pixels = data.substr(size_t(i32(10)));
    return bmp;
}

TEST(LauncherProgram, ScreenshotOfEachTab)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests need a display (run under xvfb-run)";
    std::vector<std::string> pictures;
    for (const std::string tab : {"setup", "mods", "unused"}) {
        TempDir top;
        const std::string data = top / "it's a \"data\" dir";
        fs::create_directories(data + "/mods/Big Mod");
        write_file(data + "/mods/Big Mod/mod.ini", "name = Big Mod\nversion = 1.2\nauthor = someone\n");
        // A script, so the Mods tab shows its Code section and its last, longest line.
        write_file(data + "/mods/Big Mod/main.lua", "vorl.log('hi')\n");
        // A file with a verdict: its sentence wraps in the verdict column.
        fs::create_directories(data + "/mods/Big Mod/SITEA.BIN");
        write_file(data + "/mods/Big Mod/SITEA.BIN/0631.png", "x");
        // A long path: it takes less than half the pane, the sentence beside it the rest.
        fs::create_directories(data + "/mods/Big Mod/program");
        write_file(data + "/mods/Big Mod/program/a_game_variable_with_a_rather_long_name_indeed.png", "x");
        const std::string shot = top / "s.bmp";
        const host_test::RunResult r = run({"timeout", "60", host_test::vorl_program()},
                                           {{"VORL_DATA_DIR", data + "/"},
                                            {"VORL_SETUP_TAB", tab == "setup" ? "\x01unset" : tab},
                                            {"VORL_SETUP_SCREENSHOT", shot},
                                            {"SDL_VIDEODRIVER", "x11"}});
        EXPECT_EQ(r.code, 0) << tab << ": " << r.err;
        const Bmp bmp = read_bmp(shot);
        EXPECT_EQ(bmp.width, 720) << tab;
        EXPECT_EQ(bmp.height, 640) << tab;
        EXPECT_EQ(bmp.bits, 32) << tab;
        EXPECT_NE(read_file(data + "/settings.ini").find("setup_done = 0"), std::string::npos) << tab;
        fs::copy_file(shot, artifact("launcher-" + tab + ".bmp"), fs::copy_options::overwrite_existing);
        pictures.push_back(bmp.pixels);
    }
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[0], pictures[2]);
    EXPECT_NE(pictures[1], pictures[2]);
}

class LauncherWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the window tests need a display (run under xvfb-run)";
        root = data_folder();
        ASSERT_EQ(std::string(data_dir()), root + "/");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("VORL_SETUP_SCREENSHOT");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        settings_defaults(&settings);
    }
    void TearDown() override { SDL_Quit(); }

    static void drop(const std::string& path)
    {
        SDL_Event ev {};
        ev.type = SDL_DROPFILE;
        ev.drop.file = SDL_strdup(path.c_str());
        SDL_PushEvent(&ev);
    }

    // A disc image of about `megabytes` with its cue sheet.
    std::string disc(const std::string& dir, int number, int megabytes = 0)
    {
        fs::create_directories(dir);
        std::vector<std::string> options = {"--disc", std::to_string(number)};
        if (megabytes > 0) {
            std::string big(size_t(megabytes) << 20, '\0');
            for (size_t i = 0; i < big.size(); i += 4096)
                big[i] = char(i >> 12);
            write_file(dir + "/big.dat", big);
            options.push_back("--file");
            options.push_back("MOVIE/BIG.STR=" + dir + "/big.dat");
        }
        return host_test::make_disc(dir, options);
    }

    Settings settings;
    std::string root;
    TempDir src;
};

TEST_F(LauncherWindow, DroppedDiscImportsWithProgress)
{
    const std::string cue = disc(src / "one", 1, 40);
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    // The first frames are slow (shaders, the font texture); the import comes after them.
    for (int i = 0; i < 5; ++i)
        launcher_frame(&run);
    drop(cue);
    std::vector<float> progress;
    bool pictured = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        const float p = run.import->progress.load();
        // Picture a frame in mid-import.
        if (!pictured && run.importing && p > 0.0f && p < 1.0f) {
            run.screenshot_to = artifact("launcher-importing.bmp");
            pictured = true;
        }
        launcher_frame(&run);
        if (run.importing)
            progress.push_back(run.import->progress.load());
        else if (!run.disc_status.empty())
            break;
    }
    EXPECT_EQ(run.disc_status, "Disc 1 imported (unverified dump: it may be modified or a different release)");
    EXPECT_TRUE(fs::exists(root + "/disc1.bin"));
    ASSERT_FALSE(progress.empty()) << "no frame saw the import running";
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](float p) { return p > 0.0f && p < 1.0f; }));
    EXPECT_TRUE(pictured);
    const Bmp bmp = read_bmp(artifact("launcher-importing.bmp"));
    EXPECT_EQ(bmp.width, 720);
    EXPECT_EQ(run.result, -1);
    launcher_close(&run);
    fs::remove(root + "/disc1.bin");
}

TEST_F(LauncherWindow, DropsImportOneAfterAnotherInOrder)
{
    const std::string one = disc(src / "one", 1), two = disc(src / "two", 2);
    write_file(src / "notes.cue", "FILE \"missing.bin\" BINARY\n");
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    drop(src / "notes.cue");
    drop(one);
    drop(two);
    launcher_frame(&run);
    // One import runs, the others wait in the order they came.
    EXPECT_EQ(run.drop_queue, (std::deque<std::string> {one, two}));
    std::vector<std::string> statuses;
    for (int frame = 0; frame < 20000 && (run.importing || !run.drop_queue.empty()); ++frame) {
        launcher_frame(&run);
        if (statuses.empty() || statuses.back() != run.disc_status)
            statuses.push_back(run.disc_status);
    }
    EXPECT_FALSE(run.importing);
    EXPECT_TRUE(run.drop_queue.empty());
    // The status ends with the last import's message; both discs are in place.
    EXPECT_EQ(run.disc_status, "Disc 2 imported (unverified dump: it may be modified or a different release)");
    EXPECT_TRUE(fs::exists(root + "/disc1.bin"));
    EXPECT_TRUE(fs::exists(root + "/disc2.bin"));
    launcher_close(&run);
    fs::remove(root + "/disc1.bin");
    fs::remove(root + "/disc2.bin");
}

// Without a file dialog, dropping is the way in: a folder of subtitles becomes a text pack
// and is chosen, a cue sheet dropped with it is imported as a disc.
TEST_F(LauncherWindow, ADroppedFolderIsATextPackAndADroppedCueADisc)
{
    const std::string cue = disc(src / "one", 1);
    fs::create_directories(src / "Dropped Subs");
    write_file(src / "Dropped Subs/a.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    drop(src / "Dropped Subs");
    drop(cue);
    launcher_frame(&run);
    for (int frame = 0; frame < 20000 && (run.importing || run.sub_running || !run.drop_queue.empty()); ++frame)
        launcher_frame(&run);
    EXPECT_EQ(run.pack_status, "1 subtitle files added as \"Dropped-Subs\".");
    EXPECT_STREQ(settings.text_lang, "Dropped-Subs");
    EXPECT_TRUE(fs::exists(root + "/lang/Dropped-Subs/a.srt"));
    EXPECT_EQ(run.disc_status, "Disc 1 imported (unverified dump: it may be modified or a different release)");
    EXPECT_TRUE(fs::exists(root + "/disc1.bin"));
    launcher_close(&run);
    fs::remove(root + "/disc1.bin");
    fs::remove_all(root + "/lang/Dropped-Subs");
}

TEST_F(LauncherWindow, ClosingTheWindowSavesAndReturnsZero)
{
    fs::remove(root + "/settings.ini");
    settings.width = 1440;
    settings.height = 1080;
    SDL_Event quit {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(launcher_run(&settings), 0);
    const std::string ini = read_file(root + "/settings.ini");
    EXPECT_NE(ini.find("width = 1440"), std::string::npos) << ini;
    EXPECT_NE(ini.find("setup_done = 0"), std::string::npos) << ini;
}

// A writing of settings.ini that fails (here a folder stands in its place) is said beside
// Play, as well as on standard error, until a later one works.
TEST_F(LauncherWindow, AFailedSaveIsSaidBesidePlay)
{
    const std::string path = root + "/settings.ini";
    fs::remove_all(path);
    fs::create_directory(path);
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher_save_settings(&settings));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("vorl: can't write " + path + " (", 0), 0u) << said;
    EXPECT_EQ(launcher_settings_problem(),
              "Settings not saved: " + path + " can't be written (see the log). Changes last for this run only.");
    for (int i = 0; i < 3; ++i)
        launcher_frame(&run);
    run.screenshot_to = artifact("launcher-settings-not-saved.bmp");
    launcher_frame(&run);
    fs::remove_all(path);
    EXPECT_TRUE(launcher_save_settings(&settings));
    EXPECT_EQ(launcher_settings_problem(), "");
    launcher_close(&run);
}

// The window hears that the pointer is over it from the display, and under load that can
// take longer than a frame or two: frames run until the interface sees the pointer where
// it was put, so the press can't land on a pointer the interface has not placed yet.
bool pointer_seen_at(LauncherRun* run, int x, int y)
{
    for (int i = 0; i < 500; ++i) {
        launcher_frame(run);
        ImGui::SetCurrentContext(run->ui);
        const ImVec2 pos = ImGui::GetIO().MousePos;
        if (static_cast<int>(pos.x) == x && static_cast<int>(pos.y) == y)
            return true;
        SDL_Delay(10);
    }
    return false;
}

// Clicks at a point of the window: the pointer is moved there for real (the interface
// reads the pointer's position from the display), the button press comes as an event.
void click(LauncherRun* run, int x, int y)
{
    SDL_WarpMouseInWindow(run->window, x, y);
    ASSERT_TRUE(pointer_seen_at(run, x, y)) << "the pointer never reached " << x << "," << y;
    SDL_Event ev {};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.state = SDL_PRESSED;
    ev.button.clicks = 1;
    ev.button.x = x;
    ev.button.y = y;
    ev.button.windowID = SDL_GetWindowID(run->window);
    SDL_PushEvent(&ev);
    launcher_frame(run);
    ev.type = SDL_MOUSEBUTTONUP;
    ev.button.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
    launcher_frame(run);
    launcher_frame(run);
}

// The Play row's buttons at the bottom of the 720 x 640 window: Play 160 x 40 from
// (8, 576), Quit 100 x 40 beside it.
constexpr int kPlayX = 88, kQuitX = 226, kRowY = 596;

TEST_F(LauncherWindow, PlayNeedsDisc1AndSavesTheChoice)
{
    fs::remove(root + "/settings.ini");
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    ASSERT_NO_FATAL_FAILURE(click(&run, kPlayX, kRowY));
    EXPECT_EQ(run.result, -1) << "Play acted without disc 1";
    EXPECT_FALSE(fs::exists(root + "/settings.ini"));

    // A raw image cut short is judged as the start judges it: Play stays greyed, and the
    // row says why.
    std::string cut(1000000, '\0');
    cut.replace(1, 10, std::string(10, '\xFF')); // a raw image's sync bytes
    write_file(root + "/disc1.bin", cut);
    ASSERT_NO_FATAL_FAILURE(click(&run, kPlayX, kRowY));
    EXPECT_EQ(run.result, -1) << "Play acted on a disc 1 cut short";
    EXPECT_FALSE(fs::exists(root + "/settings.ini"));
    run.screenshot_to = artifact("launcher-disc1-cut-short.bmp");
    launcher_frame(&run);

    write_file(root + "/disc1.bin", "");
    ASSERT_NO_FATAL_FAILURE(click(&run, kPlayX, kRowY));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(settings.setup_done, 1);
    EXPECT_NE(read_file(root + "/settings.ini").find("setup_done = 1"), std::string::npos);
    launcher_close(&run);
    fs::remove(root + "/disc1.bin");
}

TEST_F(LauncherWindow, QuitLeavesWithZeroAndSaves)
{
    fs::remove(root + "/settings.ini");
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    ASSERT_NO_FATAL_FAILURE(click(&run, kQuitX, kRowY));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(settings.setup_done, 0);
    launcher_close(&run);
    EXPECT_NE(read_file(root + "/settings.ini").find("setup_done = 0"), std::string::npos);
}

// Idle, the launcher waits for events instead of drawing frame after frame (nothing
// throttles it without vertical sync): each event is met with a few frames, and then the
// loop waits again; a wake that finds nothing changed draws nothing. While something moves
// it lays out on, at a capped rate.
std::vector<int> g_waits; // the time each wait was given
int watched_wait(int timeout_ms)
{
    g_waits.push_back(timeout_ms);
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ? 1 : 0;
}

TEST_F(LauncherWindow, IdleItDrawsOnlyWhenEventsCome)
{
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    // The window's own first events (shown, exposed, focus) settle first.
    for (int i = 0; i < 60 && launcher_wait_ms(&run) == 0; ++i)
        launcher_frame(&run);
    ASSERT_EQ(launcher_wait_ms(&run), kLauncherIdleWaitMs);

    run.wait_event = watched_wait;
    constexpr int kEvents = 5, kSteps = 12;
    for (int e = 0; e < kEvents; ++e) {
        SCOPED_TRACE(e);
        SDL_Event ev {};
        ev.type = SDL_USEREVENT;
        SDL_PushEvent(&ev);
        g_waits.clear();
        const int frames = run.frames_drawn;
        for (int i = 0; i < kSteps; ++i)
            launcher_step(&run);
        EXPECT_EQ(run.frames_drawn - frames, kLauncherSettleFrames)
            << "drawn for the event, then not while nothing changes";
        // Every step waited but those that settle after the event's own frame.
        EXPECT_EQ(int(g_waits.size()), kSteps - (kLauncherSettleFrames - 1));
        for (const int ms : g_waits)
            EXPECT_EQ(ms, kLauncherIdleWaitMs);
    }

    // A change without an event (a disc imported by another run) is drawn at the next wake.
    write_file(root + "/disc1.bin", "");
    const int before = run.frames_drawn;
    launcher_step(&run);
    EXPECT_EQ(run.frames_drawn - before, 1) << "disc 1 is ready";
    launcher_step(&run);
    EXPECT_EQ(run.frames_drawn - before, 1);
    fs::remove(root + "/disc1.bin");

    // What moves by itself keeps the frames coming, at a capped rate.
    const struct {
        const char* what;
        bool LauncherRun::*flag;
    } moving[] = {{"an import", &LauncherRun::importing},
                  {"a pack job", &LauncherRun::sub_running},
                  {"the Unused tab", &LauncherRun::moving}};
    for (const auto& m : moving) {
        run.*m.flag = true;
        EXPECT_EQ(launcher_wait_ms(&run), kLauncherBusyWaitMs) << m.what;
        run.*m.flag = false;
    }
    run.drop_queue.push_back("queued.cue");
    EXPECT_EQ(launcher_wait_ms(&run), kLauncherBusyWaitMs) << "a queued drop";
    run.drop_queue.clear();
    EXPECT_EQ(launcher_wait_ms(&run), kLauncherIdleWaitMs);
    launcher_close(&run);
}

// The Setup page's "Window size" combo, 8 to 308 wide at y 192 to 210: a click opens its
// list of presets in a window; in fullscreen the choice is disabled.
constexpr int kWindowSizeX = 150, kWindowSizeY = 200;

TEST_F(LauncherWindow, WindowSizeIsChosenOnlyForAWindow)
{
    const struct {
        int fullscreen;
        bool opens;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullscreen);
        settings.fullscreen = c.fullscreen;
        LauncherRun run;
        std::string why;
        ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
        ASSERT_NO_FATAL_FAILURE(click(&run, kWindowSizeX, kWindowSizeY));
        EXPECT_EQ(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel), c.opens);
        launcher_close(&run);
    }
}

// The tabs' centres in the window, from the tab bar as the last frame laid it out.
struct TabSpot {
    std::string label;
    ImGuiID id;
    int x, y;
};
std::vector<TabSpot> tab_spots(LauncherRun* run, ImGuiID* selected)
{
    ImGui::SetCurrentContext(run->ui);
    ImGuiWindow* window = ImGui::FindWindowByName("setup");
    EXPECT_NE(window, nullptr);
    ImGuiTabBar* bar = window ? GImGui->TabBars.GetByKey(window->GetID("launcher")) : nullptr;
    EXPECT_NE(bar, nullptr);
    std::vector<TabSpot> spots;
    if (!bar)
        return spots;
    for (const ImGuiTabItem& tab : bar->Tabs)
        spots.push_back({bar->GetTabName(&tab), tab.ID, int(bar->BarRect.Min.x + tab.Offset + tab.Width / 2),
                         int((bar->BarRect.Min.y + bar->BarRect.Max.y) / 2)});
    *selected = bar->SelectedTabId;
    return spots;
}

// Frames until SDL has heard the left button go to `down`, within a bound.
bool button_heard(LauncherRun* run, bool down)
{
    for (int i = 0; i < 500; ++i) {
        launcher_frame(run);
        if (((SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0) == down)
            return true;
        SDL_Delay(10);
    }
    return false;
}

// A click as a hand makes it: the pointer put there and the button pressed before the
// window draws again (a tap, or a hand quicker than a frame), held down for a while as
// the frames go on, and let go.
void hand_click(LauncherRun* run, XButton& button, int x, int y, int held_ms)
{
    int left = 0, top = 0;
    SDL_GetWindowPosition(run->window, &left, &top);
    button.jump(left + x, top + y);
    button.press(true);
    ASSERT_TRUE(button_heard(run, true));
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(held_ms);
         std::chrono::steady_clock::now() < until;) {
        SDL_Delay(10);
        launcher_frame(run);
    }
    button.press(false);
    ASSERT_TRUE(button_heard(run, false));
    launcher_frame(run);
    launcher_frame(run);
}

// Each click on a tab switches to it, the first and every later one, with the button held
// for a while as a hand holds it.
TEST_F(LauncherWindow, EveryTabSwitchTakesOneClick)
{
    XButton button;
    ASSERT_TRUE(button.ready()) << "no XTest on the display";
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    launcher_frame(&run);
    launcher_frame(&run);
    ImGuiID selected = 0;
    const std::vector<TabSpot> spots = tab_spots(&run, &selected);
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(selected, spots[0].id) << "the launcher opens on Setup";
    for (const size_t to : {1, 2, 0, 2, 1, 0}) {
        SCOPED_TRACE(spots[to].label);
        ASSERT_NO_FATAL_FAILURE(hand_click(&run, button, spots[to].x, spots[to].y, 300));
        tab_spots(&run, &selected);
        EXPECT_EQ(selected, spots[to].id);
    }
    launcher_close(&run);
}

// A mouse event of the launcher's window, as SDL hands it over: the place in the window
// is the event's own. SDL's global pointer position does not move for it.
void push_mouse(LauncherRun* run, Uint32 type, int x, int y)
{
    SDL_Event ev {};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
        ev.motion.windowID = SDL_GetWindowID(run->window);
        ev.motion.x = x;
        ev.motion.y = y;
    } else {
        ev.button.windowID = SDL_GetWindowID(run->window);
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.button.clicks = 1;
        ev.button.x = x;
        ev.button.y = y;
    }
    SDL_PushEvent(&ev);
}

// A press and a release at one place, each taken by a frame, no motion before them.
void click_events(LauncherRun* run, int x, int y)
{
    push_mouse(run, SDL_MOUSEBUTTONDOWN, x, y);
    launcher_frame(run);
    push_mouse(run, SDL_MOUSEBUTTONUP, x, y);
    launcher_frame(run);
}

// The pointer is where the window's own events put it: a motion onto a tab moves the
// hover there, one press and release on it switches to it, and so does a press that comes
// with the pointer's jump to the tab, no motion before it.
TEST_F(LauncherWindow, TheWindowsMouseEventsMoveTheHoverAndATabTakesOneClick)
{
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    // The window's own first events (shown, exposed, entered) settle first.
    launcher_frame(&run);
    for (int i = 0; i < 60 && launcher_wait_ms(&run) == 0; ++i)
        launcher_frame(&run);
    ImGuiID selected = 0;
    const std::vector<TabSpot> spots = tab_spots(&run, &selected);
    if (spots.size() != 3u)
        launcher_close(&run);
    ASSERT_EQ(spots.size(), 3u);
    for (const size_t to : {1, 2, 0, 2, 1, 0}) {
        SCOPED_TRACE(spots[to].label);
        push_mouse(&run, SDL_MOUSEMOTION, spots[to].x, spots[to].y);
        launcher_frame(&run);
        EXPECT_EQ(GImGui->HoveredId, spots[to].id) << "the hover follows the pointer";
        click_events(&run, spots[to].x, spots[to].y);
        tab_spots(&run, &selected);
        EXPECT_EQ(selected, spots[to].id);
    }
    for (const size_t to : {2, 1, 0}) {
        SCOPED_TRACE(spots[to].label + " without a motion first");
        click_events(&run, spots[to].x, spots[to].y);
        tab_spots(&run, &selected);
        EXPECT_EQ(selected, spots[to].id);
    }
    launcher_close(&run);
}

// The pixels of the picture at (x, y), top-down, of a 32-bit BMP.
std::string bmp_pixel(const Bmp& bmp, int x, int y)
{
    return bmp.pixels.substr((size_t(bmp.height - 1 - y) * size_t(bmp.width) + size_t(x)) * 4, 4);
}

// An open list hides the page under it: with the Window size list open, the rows under it
// (the render scale's slider, VSync) change and the list's pixels stay as they were.
TEST_F(LauncherWindow, AnOpenListHidesThePageUnderIt)
{
    settings.fullscreen = 0;
    LauncherRun run;
    std::string why;
    ASSERT_TRUE(launcher_open(&run, &settings, why)) << why;
    ASSERT_NO_FATAL_FAILURE(click(&run, kWindowSizeX, kWindowSizeY));
    ImGui::SetCurrentContext(run.ui);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty()) << "the list did not open";
    const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(list, nullptr);
    const int x0 = int(list->Pos.x) + 1, y0 = int(list->Pos.y) + 1;
    const int x1 = int(list->Pos.x + list->Size.x) - 1, y1 = int(list->Pos.y + list->Size.y) - 1;
    ASSERT_GT(y1 - y0, 20);
    Bmp shots[2];
    for (int i = 0; i < 2; ++i) {
        settings.render_scale = i == 0 ? 0 : 8;
        settings.vsync = i == 0 ? 1 : 0;
        settings.volume = i == 0 ? 100 : 0;
        run.screenshot_to = artifact("launcher-list-open-" + std::to_string(i) + ".bmp");
        const std::string path = run.screenshot_to;
        launcher_frame(&run);
        shots[i] = read_bmp(path);
        ASSERT_EQ(shots[i].bits, 32);
    }
    ASSERT_NE(shots[0].pixels, shots[1].pixels) << "the rows' change shows nowhere";
    int seen_through = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            seen_through += bmp_pixel(shots[0], x, y) != bmp_pixel(shots[1], x, y) ? 1 : 0;
    EXPECT_EQ(seen_through, 0) << "pixels of the list show the rows under it";
    launcher_close(&run);
}

using overlay_test::text_drawn;
using overlay_test::without_blanks;

// Without a file-dialog program the browse buttons are greyed, and the pointer resting on
// one shows why: the pointer goes down the buttons' column, and wherever a tooltip opens
// it says what to install or drop.
TEST_F(LauncherWindow, AGreyedBrowseButtonSaysWhyWhenThePointerRestsOnIt)
{
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    TempDir no_programs;
    setenv("PATH", no_programs.str().c_str(), 1);
    LauncherRun run;
    std::string why;
    const bool opened = launcher_open(&run, &settings, why);
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(opened) << why;
    EXPECT_FALSE(run.dialogs);
    const std::string hint = "Install zenity or kdialog to browse for files; without them, drop .cue files or a "
                             "folder of subtitles on this window.";
    // The bands of rows where a tooltip opened: one per button. The whole hint must be
    // drawn, not cut off at the window's edge.
    int bands = 0, last = -100;
    for (int y = 30; y < 560; y += 4) {
        SDL_WarpMouseInWindow(run.window, 40, y);
        ASSERT_TRUE(pointer_seen_at(&run, 40, y)) << "the pointer never reached 40," << y;
        launcher_frame(&run);
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        if (tip == nullptr || !tip->Active)
            continue;
        if (y - last > 8) {
            SCOPED_TRACE(y);
            EXPECT_EQ(text_drawn(tip), without_blanks(hint));
            run.screenshot_to = artifact("launcher-no-dialog-tooltip-" + std::to_string(bands++) + ".bmp");
            launcher_frame(&run);
        }
        last = y;
    }
    EXPECT_EQ(bands, 2) << "\"Add disc...\" and \"Add subtitle folder...\" each show the hint";
    launcher_close(&run);
}

TEST_F(LauncherWindow, FinishedPackJobChoosesTheNewPack)
{
    LauncherRun run;
    SubJob job;
    run.settings = &settings;
    run.sub = &job;
    fs::create_directories(root + "/lang/en-duskbit");
    std::snprintf(settings.text_lang, sizeof settings.text_lang, "ja");

    job.message = "3 subtitle files installed: English.";
    job.id = "en-duskbit";
    job.state = kJobDone;
    launcher_pack_job_step(&run);
    EXPECT_EQ(job.state.load(), kJobIdle);
    EXPECT_FALSE(run.sub_running);
    EXPECT_EQ(run.pack_status, job.message);
    EXPECT_STREQ(settings.text_lang, "en-duskbit");
    ASSERT_EQ(run.text_packs.size(), 2u);
    EXPECT_EQ(run.text_packs[1].id, "en-duskbit");

    // A failure only reports.
    job.message = "Couldn't unpack the download.";
    job.id = "other";
    job.state = kJobFailed;
    launcher_pack_job_step(&run);
    EXPECT_EQ(run.pack_status, "Couldn't unpack the download.");
    EXPECT_STREQ(settings.text_lang, "en-duskbit");
    job.state = kJobRunning;
    launcher_pack_job_step(&run);
    EXPECT_TRUE(run.sub_running);
    fs::remove_all(root + "/lang");
}

} // namespace
