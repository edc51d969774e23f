// The overlay's event filter over a headless interface context: which keys and buttons
// open and close the menu, what it swallows, rebinding, and what reaches the interface.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "port/settings/settings.h"
#include "tests/port/overlay/overlay_test_util.h"

#include "backends/imgui_impl_sdl.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using overlay_test::data_folder;

// Fills in a keyboard event by hand, so a test can pass it straight to the filter without SDL's
// queue. Any type but SDL_KEYDOWN gets the released state.
SDL_Event key(Uint32 type, SDL_Scancode code, bool repeat = false)
{
    SDL_Event e {};
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = code;
    // The keycode follows from the scancode through SDL's current layout, so the event carries
    // both the physical key and its meaning, as a real one does.
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    return e;
}

SDL_Event down(SDL_Scancode code) { return key(SDL_KEYDOWN, code); }
// Differs from down() in the repeat flag alone, which is how SDL marks the presses it sends while
// a key stays held.
SDL_Event held(SDL_Scancode code) { return key(SDL_KEYDOWN, code, true); }
SDL_Event up(SDL_Scancode code) { return key(SDL_KEYUP, code); }

// Press and release differ by the type alone here; the button's state field is not set.
SDL_Event button(Uint32 type, Uint8 which)
{
    SDL_Event e {};
    e.type = type;
    e.cbutton.type = type;
    e.cbutton.button = which;
    return e;
}

SDL_Event of_type(Uint32 type)
{
    SDL_Event e {};
    e.type = type;
    return e;
}

constexpr Uint8 kGuide = SDL_CONTROLLER_BUTTON_GUIDE;

// The window and the interface context are made once for the suite, while the overlay's state and
// the settings start afresh for each test. What a test leaves in the shared context must therefore
// be cleared in SetUp.
class EventFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Called for its side effect: it sets VORL_DATA_DIR, which must happen before anything
        // asks for the data folder.
        data_folder();
        // SDL picks its video driver inside SDL_Init, so the hint has to come first; the dummy
        // driver needs no display.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("filter", 0, 0, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ImGui::SetCurrentContext(ImGui::CreateContext());
        // The backend keeps its hold on the window and on the current context's IO, so both exist
        // before this call. No GL context is given, as these tests draw no frame.
        ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, nullptr));
    }
    // Nothing of the suite's window and interface is left for the tests after it.
    static void TearDownTestSuite()
    {
        // Taken down in the reverse order of the set-up: the backend still needs the interface
        // context when it shuts down, and the window must go before SDL does.
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
    }

    // Also called by hand between the cases of a table. The overlay is given the address of this
    // fixture's settings, and googletest builds a new fixture for each test, so it has to be
    // attached again every time.
    void SetUp() override
    {
        overlay_reset();
        overlay_set_ready(true);
        settings_defaults(&settings);
        overlay_attach(&settings, nullptr);
        ImGuiIO& io = ImGui::GetIO();
        // The IO outlives a test, so a key one test leaves down would look held in the next.
        std::memset(io.KeysDown, 0, sizeof io.KeysDown);
    }

    // Feeds the events in order; the consumed flag of each.
    std::vector<int> feed(const std::vector<SDL_Event>& events)
    {
        std::vector<int> consumed;
        // Any non-zero answer becomes 1, so the result compares directly with the tables' lists of
        // 0 and 1.
        for (const SDL_Event& e : events)
            consumed.push_back(overlay_event_filter(&e) != 0 ? 1 : 0);
        return consumed;
    }

    // The SDL backend indexes KeysDown by scancode, not by ImGuiKey.
    static bool ui_key_down(SDL_Scancode code) { return ImGui::GetIO().KeysDown[code]; }

    static inline SDL_Window* window = nullptr;
    Settings settings {};
};

// `consumed` has one entry for each event, in order; `open_after` is checked once, after the last
// event.
struct FilterCase {
    const char* name;
    std::vector<SDL_Event> events;
    std::vector<int> consumed;
    bool open_after;
};

TEST_F(EventFilter, WhichEventsOpenCloseAndAreSwallowed)
{
    const SDL_Scancode F1 = SDL_SCANCODE_F1, Esc = SDL_SCANCODE_ESCAPE, A = SDL_SCANCODE_A;
    // The event that closes the menu is itself swallowed: in "Esc closes", F1 opens (1) and Esc
    // closes (1), so the game never sees that Esc. A repeat of F1 is swallowed only while the menu
    // is open.
    const std::vector<FilterCase> cases = {
        {"F1 opens", {down(F1)}, {1}, true},
        {"F1 held opens once; its repeats neither close nor reopen",
         {down(F1), held(F1), held(F1), up(F1)},
         {1, 1, 1, 1},
         true},
        {"F1 again closes", {down(F1), up(F1), down(F1)}, {1, 1, 1}, false},
        {"F1 repeat with the menu closed does nothing", {held(F1)}, {0}, false},
        {"Esc with the menu closed is the game's", {down(Esc), up(Esc)}, {0, 0}, false},
        {"Esc closes", {down(F1), down(Esc)}, {1, 1}, false},
        {"Esc held closes on its repeat too", {down(F1), held(Esc)}, {1, 1}, false},
        {"guide button opens and closes",
         {button(SDL_CONTROLLERBUTTONDOWN, kGuide), button(SDL_CONTROLLERBUTTONUP, kGuide),
          button(SDL_CONTROLLERBUTTONDOWN, kGuide)},
         {1, 1, 1},
         false},
        {"game keys and buttons pass while closed",
         {down(A), up(A), button(SDL_CONTROLLERBUTTONDOWN, 0), of_type(SDL_MOUSEMOTION)},
         {0, 0, 0, 0},
         false},
        {"keyboard, text, mouse and controller input is swallowed while open",
         {down(F1), down(A), up(A), of_type(SDL_TEXTINPUT), of_type(SDL_TEXTEDITING), of_type(SDL_MOUSEMOTION),
          of_type(SDL_MOUSEBUTTONDOWN), of_type(SDL_MOUSEBUTTONUP), of_type(SDL_MOUSEWHEEL),
          of_type(SDL_CONTROLLERAXISMOTION), button(SDL_CONTROLLERBUTTONDOWN, 0), button(SDL_CONTROLLERBUTTONUP, 0)},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         true},
        {"window and device events still reach the game while open",
         {down(F1), of_type(SDL_WINDOWEVENT), of_type(SDL_CONTROLLERDEVICEADDED), of_type(SDL_JOYAXISMOTION)},
         {1, 0, 0, 0},
         true},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case would inherit the menu of the one before: "F1 opens" leaves it open,
        // and the next case's first F1 would close it.
        SetUp();
        EXPECT_EQ(feed(c.events), c.consumed);
        EXPECT_EQ(menu_is_open() != 0, c.open_after);
    }
}

// Another button's key is refused, and the menu says whose it is; so is a key named in
// another case in settings.ini, as SDL reads names.
TEST_F(EventFilter, RebindingTakesTheNextKeyAndF1OrEscCancelIt)
{
    const SDL_Scancode F1 = SDL_SCANCODE_F1, Esc = SDL_SCANCODE_ESCAPE;
    // `rebinding_after` is 2 while slot 2 still waits for a key and -1 once the wait is over.
    // `note` stays empty unless a key is refused.
    struct Case {
        const char* name;
        SDL_Event event;
        const char* key_after;
        bool changed;
        bool open_after;
        int rebinding_after;
        const char* note = "";
    };
    const Case cases[] = {
        {"a key binds", down(SDL_SCANCODE_K), "K", true, true, -1},
        {"its own key again binds", down(SDL_SCANCODE_S), "S", true, true, -1},
        {"F1 cancels and keeps the menu", down(F1), "S", false, true, -1},
        {"Esc cancels and keeps the menu", down(Esc), "S", false, true, -1},
        {"a held key is no answer", held(SDL_SCANCODE_K), "S", false, true, 2},
        {"Esc held closes the menu", held(Esc), "S", false, false, -1},
        {"the guide button closes the menu", button(SDL_CONTROLLERBUTTONDOWN, kGuide), "S", false, false, -1},
        {"a key release goes on waiting", up(SDL_SCANCODE_K), "S", false, true, 2},
        {"Cross's key is refused", down(SDL_SCANCODE_C), "S", false, true, -1, "C is already Cross's key: Left keeps S."},
        {"Select's key is refused", down(SDL_SCANCODE_SPACE), "S", false, true, -1,
         "Space is already Select's key: Left keeps S."},
        {"a name in lower case is the same key", down(SDL_SCANCODE_Q), "S", false, true, -1,
         "Q is already Start's key: Left keeps S."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Slot 2 is Left's and holds S; slot 14 is Start's and gets a lower-case q, so that
        // pressing Q must match it whatever the case. The C and Space cases rely on the default
        // keys.
        std::strcpy(settings.keys[2], "S");
        std::strcpy(settings.keys[14], "q");
        const SDL_Event open = down(F1);
        ASSERT_EQ(overlay_event_filter(&open), 1);
        // Set directly, since no frame is drawn in which a click could start the rebinding.
        overlay.rebinding = 2;
        // Every case expects the event to be swallowed, even those that leave the rebinding
        // waiting.
        EXPECT_EQ(overlay_event_filter(&c.event), 1);
        EXPECT_STREQ(settings.keys[2], c.key_after);
        EXPECT_EQ(overlay.keys_changed, c.changed);
        EXPECT_EQ(menu_is_open() != 0, c.open_after);
        EXPECT_EQ(overlay.rebinding, c.rebinding_after);
        EXPECT_STREQ(overlay.rebind_note, c.note);
    }
}

// A goes down while the menu is open, then F1 closes it with A still held. The release that
// follows must reach both sides: the filter answers 0 for the game, and the interface's key is
// cleared.
TEST_F(EventFilter, KeyReleasesReachTheInterfaceWhileTheMenuIsClosed)
{
    const SDL_Scancode F1 = SDL_SCANCODE_F1, A = SDL_SCANCODE_A;
    feed({down(F1), up(F1), down(A)});
    EXPECT_TRUE(ui_key_down(A)) << "input goes to the interface while the menu is open";
    feed({down(F1)});
    ASSERT_FALSE(menu_is_open());
    EXPECT_EQ(feed({up(A)}), std::vector<int> {0});
    EXPECT_FALSE(ui_key_down(A)) << "a key down when the menu closed must not stay held";
    feed({down(SDL_SCANCODE_B)});
    EXPECT_FALSE(ui_key_down(SDL_SCANCODE_B)) << "key presses with the menu closed are the game's only";
}

// An empty lang/en folder is enough to add a text pack after the original, giving 2, while the
// voice list stays at 1.
TEST_F(EventFilter, OpeningClearsTheInterfaceKeysAndListsThePacks)
{
    ImGui::GetIO().KeysDown[SDL_SCANCODE_F1] = true;
    std::filesystem::create_directories(data_folder() + "/lang/en");
    feed({down(SDL_SCANCODE_F1)});
    EXPECT_FALSE(ui_key_down(SDL_SCANCODE_F1)) << "the key that opened the menu is not seen held";
    ASSERT_EQ(overlay.text_packs.size(), 2u);
    EXPECT_EQ(overlay.text_packs[0].label, "Japanese (original)");
    EXPECT_EQ(overlay.text_packs[1].id, "en");
    EXPECT_EQ(overlay.voice_packs.size(), 1u);
    EXPECT_TRUE(overlay.just_opened);
}

TEST_F(EventFilter, ClosingWritesTheSettingsFile)
{
    const std::string ini = data_folder() + "/settings.ini";
    // Earlier tests close the menu too and may have left a file, which would hide whether opening
    // writes one.
    std::filesystem::remove(ini);
    settings.volume = 37;
    feed({down(SDL_SCANCODE_F1)});
    EXPECT_FALSE(std::filesystem::exists(ini));
    feed({down(SDL_SCANCODE_ESCAPE)});
    // Starts zeroed, so the 37 can only have come from the file.
    Settings read {};
    std::vector<std::string> findings;
    ASSERT_TRUE(settings_load_file(&read, ini.c_str(), findings));
    EXPECT_EQ(read.volume, 37);
}

TEST_F(EventFilter, MenuRequestsBeforeAttachAreIgnored)
{
    // Undoes the attach and the ready flag of SetUp. One check at the end covers both requests,
    // because menu_set_open(true) would not close a menu that F1 had opened.
    overlay_reset();
    const SDL_Event f1 = down(SDL_SCANCODE_F1);
    overlay_event_filter(&f1);
    menu_set_open(true);
    EXPECT_FALSE(menu_is_open());
}

// The expiry is in ticks of SDL's performance counter. The second toast must end sooner than the
// first one's 100 seconds, so its duration replaces the old one and is not added to it.
TEST(Toast, ASecondToastReplacesTheFirstWithItsOwnDuration)
{
    overlay_reset();
    toast_show("first", 100.0f);
    const uint64_t first = overlay.toast_expiry;
    toast_show(std::string(300, 'x').c_str(), 0.5f);
    // 300 characters are cut to 255, and the text still ends in a null.
    EXPECT_EQ(std::strlen(overlay.toast), 255u);
    EXPECT_LT(overlay.toast_expiry, first);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Allows 0.3 to 0.7 seconds left, to leave room for the time between the two calls. At
    // 1,000,000,000 ticks a second that is 500,000,000 give or take 200,000,000.
    EXPECT_NEAR(double(overlay.toast_expiry - SDL_GetPerformanceCounter()), 0.5 * double(freq), 0.2 * double(freq));
}

} // namespace
