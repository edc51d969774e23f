// The event pump and the scene bracket on a real window with the OpenGL renderer (Xvfb,
// or SDL's offscreen driver without X): frames drawn through an ordering table, DrawOTag
// and the scene end; the frame hook after each frame; F12's BMP read back by ImageMagick;
// quit and close; the event filter; the debug keys.
#include "console/core/core.h"
#include "console/core/events.h"
#include "console/pad/pad.h"
#include "console/core/vsync.h"
#include "console/sys/sys.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"
#include "console/gs/gs.h"
#include "base/wait.h"
#include "tests/console/core/gl_test_kit.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct HookLog {
    int frames = 0;
    uint32_t completed_in_hook = 0;
    bool pump_in_hook = true;
    std::vector<int> keys;
    int filtered = 0;
    bool consume = false;
    bool push_f12 = false;
};
HookLog g_hook;

void push_key(SDL_Scancode code, bool down, Uint16 mod = 0, bool repeat = false)
{
    SDL_Event e {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.windowID = SDL_GetWindowID(ZazE_GetWindow());
    SDL_PushEvent(&e);
}

void frame_hook_spy(void)
{
    ++g_hook.frames;
    g_hook.completed_in_hook = ZazE_CompletedFrames();
    if (g_hook.push_f12) {
        g_hook.push_f12 = false;
        push_key(SDL_SCANCODE_F12, true);
        push_key(SDL_SCANCODE_F12, false);
    }
    if (g_hook.pump_in_hook)
        ZazE_UpdateInput();
}

void key_hook_spy(int scancode, int pressed, int) { g_hook.keys.push_back(pressed ? scancode : -scancode); }

int filter_spy(SDL_Event* event)
{
    const bool key = event->type == SDL_KEYDOWN || event->type == SDL_KEYUP;
    g_hook.filtered += key;
    return g_hook.consume && key;
}

// Red over the top half, blue over the bottom half.
struct Frame {
    uint32_t words[16];
    HostTag* build() { return two_tiles(words, tile_colour(255, 0, 0), tile_colour(0, 0, 255)); }
};

// "r,g,b" of the BMP's pixel, as ImageMagick reads it.
std::string pixel_of(const std::string& bmp, int x, int y)
{
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    return command_output("convert '" + bmp + "' -format '%[fx:int(255*" + at + ".r)],%[fx:int(255*" + at +
                          ".g)],%[fx:int(255*" + at + ".b)]' info: 2>/dev/null");
}

std::string size_of(const std::string& bmp)
{
    return command_output("identify -format '%w %h' '" + bmp + "' 2>/dev/null");
}

class SceneGl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = open_console_window(640, 480, "scene");
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite()
    {
        ZazE_Shutdown();
        std::error_code ec;
        fs::current_path("/");
        fs::remove_all(dir_, ec);
    }
    void SetUp() override
    {
        ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
        // The display where this suite draws, whatever display a test before chose.
        put_console_envs();
        g_hook = HookLog {};
        ZazE_SetFrameHook(frame_hook_spy);
        ZazE_SetKeyHook(key_hook_spy);
        ZazE_SetEventFilter(nullptr);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        ZazE_SetFrameHook(nullptr);
        ZazE_SetKeyHook(nullptr);
        ZazE_SetEventFilter(nullptr);
    }
    // One game frame: the table drawn (the scene begins), then the frame's end.
    void draw_frame()
    {
        static Frame frame;
        DrawOTag(frame.build());
        DrawSync(0);
        ResetGraph(1);
    }
    static std::string dir_;
};
std::string SceneGl::dir_;

TEST_F(SceneGl, FramesDrawnThroughTheOrderingTableRunTheFrameHookBeforeTheCount)
{
    const uint32_t before = ZazE_CompletedFrames();
    for (int i = 0; i < 3; ++i)
        draw_frame();
    EXPECT_EQ(g_hook.frames, 3);
    EXPECT_EQ(ZazE_CompletedFrames(), before + 3);
    EXPECT_EQ(g_hook.completed_in_hook, before + 2) << "the hook runs before the count goes up";
    EXPECT_FALSE(ZazE_SceneOpen());
    ResetGraph(1);
    EXPECT_EQ(g_hook.frames, 3) << "an end without a begin does nothing";
    EXPECT_EQ(ZazE_BeginScene(), 1);
    EXPECT_EQ(ZazE_BeginScene(), 0) << "a second begin only pumps events";
    ZazE_EndScene();
}

TEST_F(SceneGl, F12WritesTheWindowImageTopRowFirst)
{
    fs::remove("SCREENSHOT.BMP");
    push_key(SDL_SCANCODE_F12, true);
    push_key(SDL_SCANCODE_F12, false);
    testing::internal::CaptureStdout();
    draw_frame(); // pumped at the scene's begin, taken once the frame is presented
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists("SCREENSHOT.BMP"));
    fs::remove("SCREENSHOT.BMP");
    // The frame hook's pump comes between the present and the swap: taken at once.
    testing::internal::CaptureStdout();
    g_hook.push_f12 = true;
    draw_frame();
    out += testing::internal::GetCapturedStdout();
    // Both shots are logged with the file's whole path.
    const std::string saved = "[Zaz-E] Screenshot saved to " + fs::current_path().string() + "/SCREENSHOT.BMP\n";
    EXPECT_NE(out.find(saved), std::string::npos) << out;
    EXPECT_NE(out.find(saved, out.find(saved) + 1), std::string::npos) << out;
    ASSERT_TRUE(fs::exists("SCREENSHOT.BMP"));
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(ZazE_GetWindow(), &w, &h);
    EXPECT_EQ(size_of(dir_ + "/SCREENSHOT.BMP"), std::to_string(w) + " " + std::to_string(h));
    // The 4:3 picture fills the 640 x 480 window: red on top, blue below.
    const std::string bmp = dir_ + "/SCREENSHOT.BMP";
    EXPECT_EQ(pixel_of(bmp, w / 2, 2), "248,0,0");
    EXPECT_EQ(pixel_of(bmp, w / 2, h - 3), "0,0,248");
    if (std::getenv("KEEP_BMP"))
        fs::copy_file(bmp, std::getenv("KEEP_BMP"), fs::copy_options::overwrite_existing);
}

// An exit handler that never comes back, as a device's close can be: only the quit's
// watchdog ends the program then. It says whether the quit was asked for before the exit
// handlers ran; should the watchdog never wake, it gives up after a hang guard and says so.
void stuck_exit_handler()
{
    std::fprintf(stderr, "quit asked %d\n", wait_quit_requested());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fprintf(stderr, "the watchdog never woke\n");
}

void expect_exit_handlers_under_the_watchdog()
{
    wait_quit_set_grace_ms(50);
    wait_quit_watchdog_start();
    std::atexit(stuck_exit_handler);
}

// The player's quit and the window's close end the program through the quit: it is asked
// for before the exit handlers run, so the watchdog ends a program whose handler is stuck.
TEST_F(SceneGl, QuitAndCloseExitWithZeroWithoutTheFilter)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const through_the_quit = "^quit asked 1\nvorl: the game did not end by itself after the quit; ending it\n$";
    auto quit_through_filter = [] {
        expect_exit_handlers_under_the_watchdog();
        ZazE_SetEventFilter([](SDL_Event*) {
            std::fprintf(stderr, "filter saw it\n");
            return 0;
        });
        SDL_Event e {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        ZazE_PollEvents();
        std::fprintf(stderr, "still running\n");
    };
    EXPECT_EXIT(quit_through_filter(), testing::ExitedWithCode(0), through_the_quit);
    auto close_window = [] {
        expect_exit_handlers_under_the_watchdog();
        SDL_Event e {};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = SDL_GetWindowID(ZazE_GetWindow());
        SDL_PushEvent(&e);
        ZazE_PollEvents();
        std::fprintf(stderr, "still running\n");
    };
    EXPECT_EXIT(close_window(), testing::ExitedWithCode(0), through_the_quit);
}

// The player's quit hides the window and stops the layer's threads and sound, but leaves
// the graphics driver's teardown (seconds on some drivers) to the process's end; an end
// the player did not ask for (the exit frame, a failed start) tears all of it down.
TEST_F(SceneGl, AQuitLeavesTheGraphicsTeardownToTheProcessEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit asked" : "no quit asked");
        auto shut_down = [quit] {
            SDL_InitSubSystem(SDL_INIT_AUDIO);
            if (quit)
                wait_quit_request();
            SDL_Window* window = ZazE_GetWindow();
            ZazE_Shutdown();
            const bool kept = ZazE_GetWindow() == window && window != nullptr;
            const bool hidden = kept && (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) != 0;
            const bool sound_stopped = SDL_WasInit(SDL_INIT_AUDIO) == 0;
            std::fprintf(stderr, "kept %d hidden %d sound stopped %d\n", kept, hidden, sound_stopped);
            std::_Exit(0);
        };
        EXPECT_EXIT(shut_down(), testing::ExitedWithCode(0),
                    quit ? "kept 1 hidden 1 sound stopped 1" : "kept 0 hidden 0 sound stopped 1");
    }
}

TEST_F(SceneGl, AConsumingFilterHidesKeysFromTheDebugKeys)
{
    ZazE_SetEventFilter(filter_spy);
    g_hook.consume = true;
    const int port = ZazE_Pad_GetKeyboardPort();
    push_key(SDL_SCANCODE_F4, true);
    push_key(SDL_SCANCODE_F4, false);
    ZazE_PollEvents();
    EXPECT_EQ(g_hook.filtered, 2);
    EXPECT_TRUE(g_hook.keys.empty());
    EXPECT_EQ(ZazE_Pad_GetKeyboardPort(), port);
    // A consumed press stays hidden from the pads until its release, consumed or not.
    push_key(SDL_SCANCODE_X, true);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_KeyConsumed(SDL_SCANCODE_X), 1);
    g_hook.consume = false;
    push_key(SDL_SCANCODE_X, true, 0, true);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_KeyConsumed(SDL_SCANCODE_X), 1) << "a repeat the filter lets through";
    push_key(SDL_SCANCODE_X, false);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_KeyConsumed(SDL_SCANCODE_X), 0);
    g_hook.keys.clear();

    push_key(SDL_SCANCODE_F4, true);
    push_key(SDL_SCANCODE_F4, false);
    testing::internal::CaptureStdout();
    ZazE_PollEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_hook.keys, (std::vector<int> {SDL_SCANCODE_F4, -SDL_SCANCODE_F4}));
    EXPECT_NE(ZazE_Pad_GetKeyboardPort(), port);
    ZazE_Pad_SetKeyboardPort(1);
}

TEST_F(SceneGl, DebugKeys)
{
    // F4 three times: ports 2, 3 (both), then 1 again.
    ZazE_Pad_SetKeyboardPort(1);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        push_key(SDL_SCANCODE_F4, true);
        push_key(SDL_SCANCODE_F4, false);
    }
    ZazE_PollEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Zaz-E] Active keyboard controller: pad 2\n[Zaz-E] Active keyboard controller: pads 1 and 2\n"
              "[Zaz-E] Active keyboard controller: pad 1\n");

    // F3 toggles filtering on release; F6 the depth switch.
    const int filtering = GR_TextureFiltering();
    const int depth = GR_DepthSwitch();
    testing::internal::CaptureStdout();
    push_key(SDL_SCANCODE_F3, true);
    ZazE_PollEvents();
    EXPECT_EQ(GR_TextureFiltering(), filtering) << "nothing on the press";
    push_key(SDL_SCANCODE_F3, false);
    push_key(SDL_SCANCODE_F6, true);
    push_key(SDL_SCANCODE_F6, false);
    ZazE_PollEvents();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Zaz-E] filtering mode: " + std::to_string(!filtering) + "\n");
    EXPECT_EQ(GR_TextureFiltering(), !filtering);
    EXPECT_EQ(GR_DepthSwitch(), !depth);
    GR_SetTextureFiltering(filtering);
    GR_SetDepthSwitch(depth);

    // Backspace: fast-forward while held; the text hook hears it first.
    static int text_calls;
    text_calls = 0;
    ZazE_SetTextInputHook([](const char* t) { text_calls += t == nullptr; });
    push_key(SDL_SCANCODE_BACKSPACE, true);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_Sys_GetFastForward(), 1);
    EXPECT_EQ(text_calls, 1);
    push_key(SDL_SCANCODE_BACKSPACE, false);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_Sys_GetFastForward(), 0);
    ZazE_SetTextInputHook(nullptr);

    // Right-hand modifiers arrive as left ones; Alt is reported as left Alt and held.
    g_hook.keys.clear();
    push_key(SDL_SCANCODE_RSHIFT, true);
    push_key(SDL_SCANCODE_RCTRL, true);
    push_key(SDL_SCANCODE_RALT, true);
    ZazE_PollEvents();
    EXPECT_EQ(g_hook.keys, (std::vector<int> {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT}));
    EXPECT_EQ(ZazE_AltHeld(), 1);
    push_key(SDL_SCANCODE_RALT, false);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_AltHeld(), 0);
}

// Mouse motion goes to the mouse hook, position and motion both, only while one is set.
TEST_F(SceneGl, MouseMotionReachesTheMouseHookWhileOneIsSet)
{
    static std::vector<int> moves;
    moves.clear();
    auto push_motion = [](int x, int y, int rel_x, int rel_y) {
        SDL_Event e {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = rel_x;
        e.motion.yrel = rel_y;
        SDL_PushEvent(&e);
    };
    push_motion(5, 6, 7, 8);
    ZazE_PollEvents(); // no hook yet: nothing to hear it
    ZazE_SetMouseHook([](int x, int y, int rel_x, int rel_y) { moves.insert(moves.end(), {x, y, rel_x, rel_y}); });
    push_motion(10, 20, -3, 4);
    ZazE_PollEvents();
    ZazE_CallMouseHook(1, 2, 3, 4);
    ZazE_SetMouseHook(nullptr);
    push_motion(30, 40, 1, 1);
    ZazE_PollEvents();
    ZazE_CallMouseHook(9, 9, 9, 9);
    EXPECT_EQ(moves, (std::vector<int> {10, 20, -3, 4, 1, 2, 3, 4}));
}

TEST_F(SceneGl, AltReturnTogglesFullscreenOnceAndGoesNowhereElse)
{
    const int windowed = ZazE_IsFullscreen();
    g_hook.keys.clear();
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT, true); // key repeat: no second toggle
    push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_IsFullscreen(), !windowed);
    EXPECT_TRUE(g_hook.keys.empty());
    push_key(SDL_SCANCODE_F, true, KMOD_LCTRL | KMOD_LGUI);
    ZazE_PollEvents();
    EXPECT_EQ(ZazE_IsFullscreen(), windowed) << "twice returns to the window";
    push_key(SDL_SCANCODE_RETURN, true);
    ZazE_PollEvents();
    EXPECT_EQ(g_hook.keys, std::vector<int> {SDL_SCANCODE_RETURN}) << "without Alt it is a key";
    SDL_SetWindowSize(ZazE_GetWindow(), 640, 480);
}

// The game's frame end: ResetGraph(1) ends the scene, and the graphics library's swap that
// follows presents nothing more; a swap with no scene ended since the last one ends it.
TEST_F(SceneGl, TheGraphicsLibrarySwapEndsOnlyAFrameNotYetEnded)
{
    GsInitGraph(320, 240, 0, 0, 0);
    EXPECT_EQ(GR_DepthSwitch(), 0) << "GsInitGraph turns the depth switch off";
    GsDefDispBuff(0, 0, 0, 240);
    GsSwapDispBuff();
    g_hook.frames = 0;
    draw_frame();
    GsSwapDispBuff();
    EXPECT_EQ(g_hook.frames, 1) << "ended by ResetGraph(1) already";
    static Frame frame;
    DrawOTag(frame.build());
    GsSwapDispBuff();
    EXPECT_EQ(g_hook.frames, 2) << "the swap ended the open scene";
    EXPECT_FALSE(ZazE_SceneOpen());
    GR_SetDepthSwitch(1);
}

TEST(SceneSwapInterval, Rules)
{
    struct Case {
        int stored, vsync, enabled, fast_forward, refresh;
        long mode;
        int expected;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 60, -1, 1}, {1, 0, 1, 0, 60, -1, 0}, {1, 1, 0, 0, 60, -1, 0}, // vsync and enable
        {1, 1, 1, 1, 60, -1, 0}, // Backspace held
        {1, 1, 1, 0, 30, -1, 0}, {2, 1, 1, 0, 30, -1, 1}, // a 30 Hz display
        {1, 1, 1, 0, 55, -1, 1}, {1, 1, 1, 0, 55, 0, 0}, // threshold by mode
        {1, 1, 1, 0, 0, 0, 1}, // rate unknown
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZazE_SceneSwapInterval(c.stored, c.vsync, c.enabled, c.fast_forward, c.refresh, c.mode), c.expected)
            << c.stored << c.vsync << c.enabled << c.fast_forward << " " << c.refresh << " " << c.mode;
}

} // namespace
