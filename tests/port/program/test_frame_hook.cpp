// The host hooks against spies: the order of one frame, the disc swap, turbo and the
// input hold-back, settings-apply flags, key bindings and the pack names of XA tracks.
#include "game/system/cheats.h"
#include "port/diagnostics/diagnostics.h"
#include "port/host/game_vars.h"
#include "port/program/hooks.h"
#include "game/services/host_services.h"
#include "port/settings/key_bindings.h"
#include "port/settings/settings.h"
#include "tests/base/fresh_process.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "console/xa/xa.h"
#include "port/launcher/launcher.h"
#include "port/packs/pack_media.h"
#include "port/packs/media_index.h"
#include "port/packs/packs.h"
#include "port/packs/subtitle_kit.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"
#include "port/overlay/overlay.h"

#include "tests/port/host/host_test_util.h"

#include <SDL.h>

#include <cstring>
#include <set>

using namespace host_test;

namespace {

// Every spy that has something to tell appends one line here, in call order. Tests compare whole
// lists, so a missing, extra or moved call fails as much as a wrong value. frame() clears the log
// by itself; a test that calls a hook directly has to clear it first.
std::vector<std::string> g_log;
void note(const std::string& s) { g_log.push_back(s); }
// A std::string can't be built from a null pointer, so null becomes the word "(null)". Expected
// lists use the same word for a cleared text, a stopped dub or an absent folder.
std::string text(const char* s) { return s ? s : "(null)"; }

// What the spies answer.
struct Answers {
    // The defaults describe a quiet frame: menu closed, nothing playing, CD audio on, nothing
    // held. SetUp assigns a fresh record, so a test changes only the answers it is about.
    bool menu_open = false;
    bool playing = false;
    std::string media = "VORL03.XA.ch05";
    // Given out even when nothing plays, which is why idle frames still log "dub_update (null)
    // 1500".
    long time_ms = 1500;
    std::set<std::string> subtitle_names;
    std::set<std::string> dub_names;
    // spy_common_attr gives this one value to both sides, so through the spy the sides are never
    // different.
    int16_t cd_volume = 0x3FFF;
    int cd_mix = 1;
    // The answer of subtitles_load. It shows in the "(2 tracks)" line, and 0 leaves subtitles off
    // after a pack was applied.
    int tracks = 2;
    bool controller_held = false;
    bool fullscreen = false;
    int keyboard_port = 1;
};
Answers g_answers;
// The array spy_keyboard_map hands out: one SDL scancode in each of 16 slots. keys_apply writes
// into it, and the hold-back after the menu looks up held keys through it.
int g_keyboard_map[16];

} // namespace

// Launcher and overlay spies (the whole set, so the stand-ins stay out of the link).
int launcher_run(Settings*) { return 1; }
void overlay_attach(Settings*, void (*)(int)) {}
int overlay_event_filter(const SDL_Event*) { return 0; }
int menu_is_open() { return g_answers.menu_open; }
// The menu's closing writes settings.ini, as the real one's does.
void menu_set_open(bool open)
{
    // Logged before the save, so the call shows whatever the save does. Opening the menu writes no
    // file.
    g_log.push_back("menu_set_open " + std::to_string(open));
    // The save's result and this text are dropped here. The exit test reads settings.ini
    // afterwards, which shows whether the save worked.
    std::string why;
    if (!open)
        settings_save(&g_settings, why);
}
// std::to_string gives a float six decimals, so a toast of 3 seconds is logged as "3.000000" and
// one of a quarter second as "0.250000".
void toast_show(const char* t, float seconds) { note("toast " + text(t) + " " + std::to_string(seconds)); }
void overlay_draw() { note("overlay_draw"); }
void subtitle_set_text(const char* t) { note("subtitle_set_text " + text(t)); }
// Only the file name is kept, so expected lists don't depend on where the temporary folder is.
void subtitle_set_font(const char* p) { note("subtitle_set_font " + (p ? fs::path(p).filename().string() : "(null)")); }
// Leaves no line in the log. A pack that loads is therefore seen only by its subtitle_set_font
// line and by what is printed.
int subtitles_load(const char*) { return g_answers.tracks; }
void subtitles_free() { note("subtitles_free"); }
int subtitles_has(const char* name) { return g_answers.subtitle_names.count(name) ? 1 : 0; }
const char* subtitle_text_at(const char* name, long t)
{
    // Static, so that the pointer still holds after the return. The next call overwrites the text,
    // so a caller has to use it before asking again.
    static std::string s;
    s = std::string("cue of ") + name + " at " + std::to_string(t);
    return s.c_str();
}
void dubs_load(const char* folder) { note("dubs_load " + text(folder)); }
int dubs_has(const char* name) { return g_answers.dub_names.count(name) ? 1 : 0; }
void dub_update(const char* name, long t) { note("dub_update " + text(name) + " " + std::to_string(t)); }
int dub_audio_callback(int16_t*, int, void*) { return 0; }
void dub_report_at_exit() {}
void media_index_build(const char*, const char*) {}
// The disc number is logged so that tests can tell which disc's media was asked for. With nothing
// playing the name is set to an empty string and the time is written all the same, so neither
// output is left unset.
int media_now_playing(int disc, char* name, size_t size, long* t)
{
    note("media_now_playing " + std::to_string(disc));
    std::snprintf(name, size, "%s", g_answers.playing ? g_answers.media.c_str() : "");
    *t = g_answers.time_ms;
    return g_answers.playing;
}
int subtitle_pack_build(const char* const*, int, const char*, const char*, int*, std::string&) { return 0; }
bool pack_id_plain(const std::string&) { return true; }
void mods_frame() { note("mods_frame"); }
// The mods' start and end, which these tests never reach.
void media_register_mod(int, const char*, uint32_t, uint32_t) {}
void mods_set_media_register(ModsMediaRegister) {}
void mods_set_toast(ModsToast) {}
void mods_set_log_watch(ModsLogWatch) {}
int mods_apply(const char*, const char*, const char*) { return 0; }
void data_files_apply(const char*) {}
void mods_start_scripts(const char*) {}
void hd_textures_init(const char*, int) {}
int mods_check_report(const char*, const char*, const char*) { return 0; }
int export_originals(const char*, const char*, const char*, std::atomic<float>*, char*, size_t) { return -1; }
void mods_quit() {}

namespace {

// Console-layer spies.
int spy_swap_image(const char* path)
{
    // The folder is cut off, as it differs from run to run; "disc2.bin" is what the disc tests
    // look for.
    note("swap_image " + fs::path(path).filename().string());
    return 1;
}
void spy_open_lid(int ms) { note("open_lid " + std::to_string(ms)); }
void spy_common_attr(SpuCommonAttr* a)
{
    note("get_common_attr");
    a->cd.volume = {g_answers.cd_volume, g_answers.cd_volume};
    a->cd.mix = g_answers.cd_mix;
}
// Cut to a whole number: a speed of 3.0 is logged as "speed 3".
void spy_speed(float f) { note("speed " + std::to_string(int(f))); }
void spy_enable_swap(int on) { note("enable_swap_interval " + std::to_string(on)); }
void spy_vsync(int on) { note("set_vsync " + std::to_string(on)); }
void spy_update_input(void) { note("update_input"); }
void spy_hold_back(int on) { note("hold_back " + std::to_string(on)); }
int spy_controller_held(void) { return g_answers.controller_held; }
int* spy_keyboard_map(void) { return g_keyboard_map; }
int spy_is_fullscreen(void) { return g_answers.fullscreen; }
void spy_toggle_fullscreen(void) { note("toggle_fullscreen"); }
// Four characters are kept of the six-decimal text: 0.5 prints as "0.500000" and is logged as
// "0.50", which is what a volume setting of 50 gives.
void spy_volume(float v) { note("master_volume " + std::to_string(v).substr(0, 4)); }
void spy_render_scale(int s) { note("render_scale " + std::to_string(s)); }
void spy_smooth(int on) { note("smooth " + std::to_string(on)); }
int spy_save_window_image(const char* path)
{
    note("save_window_image " + fs::path(path).filename().string());
    // A real file is left behind because the exit test takes its picture in a child process. The
    // parent can't see that child's log, but it can find the file in the shared folder.
    write_file(path, "BM");
    return 0;
}
uint32_t spy_vblanks(void) { return 0; }
int spy_keyboard_port(void) { return g_answers.keyboard_port; }

// Filled by position, so the order must follow HostConsole's members. Several neighbours have the
// same signature, such as spy_enable_swap and spy_vsync: swapping those two would still compile
// and log each call under the other's name. The null entries are members for which there is no
// spy.
const HostConsole kSpies = {
    spy_swap_image,
    spy_open_lid,
    spy_common_attr,
    spy_speed,
    spy_enable_swap,
    spy_vsync,
    spy_update_input,
    spy_hold_back,
    spy_controller_held,
    spy_keyboard_map,
    spy_is_fullscreen,
    spy_toggle_fullscreen,
    spy_volume,
    spy_render_scale,
    spy_smooth,
    spy_save_window_image,
    nullptr,
    spy_vblanks,
    nullptr,
    nullptr,
    nullptr,
    spy_keyboard_port,
};

// Copied as bytes because the variable is reached through a plain byte pointer; a copy asks
// nothing of its alignment.
void set_s16(uint32_t var, int16_t v) { std::memcpy(game_var_bytes(var), &v, sizeof v); }
void set_s32(uint32_t var, int32_t v) { std::memcpy(game_var_bytes(var), &v, sizeof v); }

// Writes the parts of a 40-byte node row these tests need: the name in bytes 0 to 7 and the media
// index as 16 bits at byte 28. An 8-character name fills its field with no ending zero.
void set_node(int index, const char* name, int16_t media)
{
    uint8_t* node = game_var_bytes(VAR_g_node_table) + index * 40;
    // Only the name field is cleared, so a short name ends in zeros. The bytes between name and
    // media index keep the 0xFF that SetUp put there.
    std::memset(node, 0, 8);
    // A longer name is cut at the field's 8 bytes: "Lda001xyz" is stored as "Lda001xy". Without
    // the limit it would run into the bytes that follow.
    std::memcpy(node, name, std::min<size_t>(8, std::strlen(name)));
    std::memcpy(node + 28, &media, sizeof media);
}

// Fills an 8-byte media row: the file number in byte 0 and the channel as 16 bits at byte 2. Row
// 10 starts at byte 80, and file 3 with channel 5 there stands for VORL03.XA.ch05.
void set_media(int index, uint8_t file, uint16_t channel)
{
    uint8_t* entry = game_var_bytes(VAR_g_media_table) + index * 8;
    entry[0] = file;
    std::memcpy(entry + 2, &channel, sizeof channel);
}

// SDL hands out its own key array, indexed by scancode, as read-only. Casting that away lets a
// test hold a key down by writing 1, with no event sent, until the test writes 0 again.
Uint8* keyboard() { return const_cast<Uint8*>(SDL_GetKeyboardState(nullptr)); }

// The hooks keep their state in globals, so this fixture puts settings, game variables, keyboard
// and console back to a known start before each test. The frame counter is not assumed to start at
// zero: tests that need frame numbers read frame_count() and count on from there.
class HostHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
        // Values inherited from the shell that runs the tests would switch on captures, scripted
        // keys or packs and add calls to the log.
        for (const char* v : {"VORL_SCREENSHOT", "VORL_EXIT_FRAME", "VORL_FRAME_LOG", "VORL_KEYS",
                              "VORL_DISC_SWAP_DELAY", "VORL_SUBTITLE_PACK", "VORL_DUB_PACK", "VORL_ANIM_LOG"})
            unsetenv(v);
        // Empty and unset differ: parse_screenshot_frames gives frame 300 for an unset variable
        // and no frames for an empty one. Unset, a long run of tests could ask for a picture when
        // the counter gets to 300.
        setenv("VORL_SCREENSHOT_FRAMES", "", 1);
        g_answers = Answers {};
        settings_defaults(&g_settings);
        // All 716 node rows are filled with 0xFF, which makes their 16-bit media index -1. Nodes a
        // test didn't set therefore match none of the media rows it asks about.
        std::memset(game_var_bytes(VAR_g_node_table), 0xFF, 716 * 40);
        std::memset(game_var_bytes(VAR_g_media_table), 0, 736 * 8);
        set_s16(VAR_g_current_site, 0);
        // Done set and the progress step at 0 mean that the media player isn't running, so
        // xa_track_key goes by the tables and not by g_media_id.
        set_s16(VAR_g_player_done, 1);
        set_s32(VAR_g_player_progress_step, 0);
        // Each slot gets a number of its own, 100 to 115, so a test can hold down the key of one
        // slot without touching another.
        for (int i = 0; i < 16; ++i)
            g_keyboard_map[i] = 100 + i;
        std::memset(keyboard(), 0, SDL_NUM_SCANCODES);
        host_hooks_reset();
        host_console_set(&kSpies);
        // Only disc 1 has a path, and its file isn't written here. Tests that need images make
        // them, as ask_for_disc_2 does.
        host_set_discs((dir_ / "disc1.bin").c_str(), nullptr, 0);
        // Last, so that nothing the steps above may have logged is left for a test that reads the
        // log without calling frame().
        g_log.clear();
    }
    // A folder the death test's child (a new run of this program) shares with the parent.
    std::string shared_dir()
    {
        // In the child the fixture is built anew and gets another temporary folder. The inherited
        // variable leads it back to the parent's folder, where the parent looks for its files.
        if (const char* inherited = std::getenv("VORL_TEST_SHARED_DIR"))
            return inherited;
        // Set in the parent before the death test starts its child, which takes over the
        // environment as it is then. The path ends in a slash, so callers append file names
        // directly.
        setenv("VORL_TEST_SHARED_DIR", dir_.dir().c_str(), 1);
        return dir_.dir();
    }
    void TearDown() override
    {
        // Left set, it would give the next test's shared_dir() this test's folder, not one of its
        // own.
        unsetenv("VORL_TEST_SHARED_DIR");
        host_console_set(nullptr);
        std::memset(keyboard(), 0, SDL_NUM_SCANCODES);
        SDL_Quit();
    }
    // Both images there, the swap delay as given, and the game asking for disc 2.
    void ask_for_disc_2(const char* delay)
    {
        // One byte is enough: the image has to exist, but the spy that stands for the swap never
        // opens it.
        write_file(dir_ / "disc1.bin", "x");
        write_file(dir_ / "disc2.bin", "x");
        host_set_discs((dir_ / "disc1.bin").c_str(), (dir_ / "disc2.bin").c_str(), 0);
        // Passed as text, so that a test can also give a delay that isn't a number.
        setenv("VORL_DISC_SWAP_DELAY", delay, 1);
        // Site 1 is what makes the hook want disc 2; SetUp's 0 stands for disc 1.
        set_s16(VAR_g_current_site, 1);
    }
    // One frame; the log of its calls.
    std::vector<std::string> frame()
    {
        // What earlier frames and the test's own preparations logged is dropped, so the list
        // returned holds this frame alone.
        g_log.clear();
        frame_hook();
        return g_log;
    }
    TempDir dir_;
};

TEST_F(HostHooks, OneFrameRunsItsStepsInOrder)
{
    // Subtitles have to be on before a cue can be shown. Applying a pack through the variable does
    // that, as the spy reports 2 tracks. The calls this makes don't appear below because frame()
    // clears the log.
    setenv("VORL_SUBTITLE_PACK", dir_.str().c_str(), 1);
    subtitle_pack_apply();
    g_answers.playing = true;
    g_answers.subtitle_names = {"VORL03.XA.ch05"};
    g_answers.dub_names = {"VORL03.XA.ch05"};
    const uint32_t before = frame_count();
    // Hold-back and speed come before update_input, so both are settled when the frame's input is
    // read. The media step comes before the subtitle and the dub, as both take the name and time
    // it found.
    const std::vector<std::string> expected = {
        "mods_frame",
        "media_now_playing 0",
        "get_common_attr",
        "subtitle_set_text cue of VORL03.XA.ch05 at 1500",
        "dub_update VORL03.XA.ch05 1500",
        "hold_back 0",
        "speed 1",
        "update_input",
    };
    EXPECT_EQ(frame(), expected);
    EXPECT_EQ(frame_count(), before + 1);

    // CD audio off (both CD volumes 0, or mixing off): no text, no dub, whatever plays.
    for (auto [volume, mix] : {std::pair<int16_t, int> {0, 1}, {0x3FFF, 0}}) {
        // The track is still reported as playing in both rounds, so the null text and the null dub
        // can only come from the CD state.
        g_answers.cd_volume = volume;
        g_answers.cd_mix = mix;
        const std::vector<std::string> off = {"mods_frame",
                                              "media_now_playing 0",
                                              "get_common_attr",
                                              "subtitle_set_text (null)",
                                              "dub_update (null) 1500",
                                              "hold_back 0",
                                              "speed 1",
                                              "update_input"};
        EXPECT_EQ(frame(), off) << volume << " " << mix;
    }
    // One CD volume is enough.
    g_answers.cd_mix = 1;
    g_answers.cd_volume = 0x3FFF;
    // The spy can't answer with unequal sides, so the record is built here with the left at 0 and
    // the right at 0x100, and is given to host_cd_audio_on directly.
    SpuCommonAttr one_side {};
    one_side.cd.volume = {0, 0x100};
    one_side.cd.mix = 1;
    EXPECT_TRUE(host_cd_audio_on(one_side));

    // Nothing plays: the text is cleared and the dub stopped.
    g_answers.playing = false;
    // The same calls as with CD audio off, though here it is media_now_playing that reports
    // nothing. The CD state is still asked for.
    const std::vector<std::string> idle = {"mods_frame",
                                           "media_now_playing 0",
                                           "get_common_attr",
                                           "subtitle_set_text (null)",
                                           "dub_update (null) 1500",
                                           "hold_back 0",
                                           "speed 1",
                                           "update_input"};
    EXPECT_EQ(frame(), idle);
    unsetenv("VORL_SUBTITLE_PACK");
}

TEST_F(HostHooks, DiscSwapWaitsForTheDelayThenInsertsWithLidAndToast)
{
    // A delay of 30 means 30 full frames without a swap, with the swap in the 31st.
    ask_for_disc_2("30");
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 30; ++i) {
        auto calls = frame();
        // Finding the word at position 0 makes this a test of how the call starts, whatever image
        // is named. The assertion stops at the first frame that swaps too early.
        ASSERT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("swap_image", 0) == 0; }), 0)
            << "frame " << i;
    }
    auto calls = frame();
    const std::string out = testing::internal::GetCapturedStdout();
    // Entry 0 is mods_frame, so the swap's three calls are entries 1 to 3, ahead of the media
    // lookup.
    const std::vector<std::string> swap(calls.begin() + 1, calls.begin() + 4);
    EXPECT_EQ(swap,
              (std::vector<std::string> {"swap_image disc2.bin", "open_lid 700", "toast Disc 2 inserted 3.000000"}));
    // The number printed is the counter as it stands after the swapping frame, which is why
    // frame_count() can be read this late.
    EXPECT_NE(out.find("[vorl] frame " + std::to_string(frame_count()) + ": game wants disc 2, swapping images\n"),
              std::string::npos)
        << out;
    // Discs are counted from 0 here: 1 is the disc the toast calls "Disc 2".
    EXPECT_EQ(host_inserted_disc(), 1);
    EXPECT_EQ(frame()[1], "media_now_playing 1") << "the media of the inserted disc";

    // Back to disc 1 after a fresh count; a game that asks for a disc without an image
    // waits for ever.
    set_s16(VAR_g_current_site, 0);
    // The wait starts over for each wish: another 30 frames pass, and the swap comes in the one
    // after. Entry 3 of that frame is the toast, after mods_frame, swap_image and open_lid.
    for (int i = 0; i < 30; ++i)
        frame();
    EXPECT_EQ(frame()[3], "toast Disc 1 inserted 3.000000");
    // Disc 2 loses its path, so the wish that follows can't be met. The 100 frames below are far
    // more than the delay of 30, so a swap that was only late would show.
    host_set_discs((dir_ / "disc1.bin").c_str(), nullptr, 0);
    set_s16(VAR_g_current_site, 1);
    for (int i = 0; i < 100; ++i)
        for (const auto& c : frame())
            ASSERT_NE(c.rfind("swap_image", 0), 0u);
    EXPECT_EQ(host_inserted_disc(), 0);
    unsetenv("VORL_DISC_SWAP_DELAY");
}

// A delay that does not read is said once, by the hook that reads it, and none is kept.
TEST_F(HostHooks, AnUnreadableSwapDelayIsSaidAndNoneIsKept)
{
    ask_for_disc_2("soon");
    testing::internal::CaptureStderr();
    const auto calls = frame();
    // The second frame is there to give the warning a chance to come twice. Both frames are
    // captured, and the comparison below allows one line in all.
    frame();
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("VORL_DISC_SWAP_DELAY");
    EXPECT_EQ(said, "vorl: VORL_DISC_SWAP_DELAY=soon isn't a number: it takes 0 or more; no delay\n");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "swap_image disc2.bin"), 1) << "swapped at once";
}

TEST_F(HostHooks, TurboAndHoldBack)
{
    // Runs one frame and keeps only the calls about input, speed, swap interval and toasts, in
    // their order. The other steps of the frame are left to the test of the whole order.
    auto input_steps = [&] {
        std::vector<std::string> picked;
        for (const auto& c : frame())
            if (c.rfind("hold_back", 0) == 0 || c.rfind("speed", 0) == 0 || c.rfind("enable_swap", 0) == 0 ||
                c.rfind("toast", 0) == 0)
                picked.push_back(c);
        return picked;
    };
    using V = std::vector<std::string>;
    g_settings.turbo = 3;
    g_settings.vsync = 1;
    keyboard()[SDL_SCANCODE_TAB] = 1;
    // The toast lasts a quarter second and is shown again in each frame, so it stays up while Tab
    // is held and goes soon after the release. The swap interval is switched off only in the first
    // frame.
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 3", "enable_swap_interval 0", "toast >> 3x 0.250000"}));
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 3", "toast >> 3x 0.250000"})) << "swap interval off once";
    keyboard()[SDL_SCANCODE_TAB] = 0;
    // Letting go puts the swap interval back once, to what the settings say; the next frame makes
    // no such call.
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 1", "enable_swap_interval 1"})) << "vsync as set";
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 1"}));
    g_settings.turbo = 0;
    keyboard()[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 1"})) << "turbo off in the settings";
    keyboard()[SDL_SCANCODE_TAB] = 0;
    // With vsync off in the settings, the end of turbo leaves the swap interval off.
    g_settings.turbo = 2;
    // With vsync off the call still comes at both ends of turbo, and with 0 both times. Restoring
    // a fixed 1 would turn vsync on against the setting.
    g_settings.vsync = 0;
    keyboard()[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 2", "enable_swap_interval 0", "toast >> 2x 0.250000"}));
    keyboard()[SDL_SCANCODE_TAB] = 0;
    EXPECT_EQ(input_steps(), (V {"hold_back 0", "speed 1", "enable_swap_interval 0"})) << "vsync as set: off";
    g_settings.vsync = 1;

    // The menu holds input back; after it closes, as long as a mapped key is held (at most
    // 60 frames), then at once when nothing is held.
    g_answers.menu_open = true;
    g_settings.turbo = 3;
    keyboard()[SDL_SCANCODE_TAB] = 1;
    // Tab is down and turbo is set to 3, yet the speed stays 1: the open menu comes first.
    EXPECT_EQ(input_steps(), (V {"hold_back 1", "speed 1"})) << "no turbo while the menu is open";
    keyboard()[SDL_SCANCODE_TAB] = 0;
    g_answers.menu_open = false;
    // Slot 3 holds scancode 103 from SetUp. Being down when the menu closes, it keeps input held
    // back, so that the press made in the menu doesn't reach the game.
    keyboard()[g_keyboard_map[3]] = 1;
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(input_steps()[0], "hold_back 1") << "frame " << i;
    // The key is still down here. The 60 frames in the loop are used up, so the 61st lets input
    // through and a key that stays down can't block the game for good.
    EXPECT_EQ(input_steps()[0], "hold_back 0") << "60 frames at most";
    keyboard()[g_keyboard_map[3]] = 0;

    g_answers.menu_open = true;
    // A frame with the menu open is needed to start the hold-back again, as the 60 frames from
    // before are spent. All keys are up by now, so only the controller can extend it.
    frame();
    g_answers.menu_open = false;
    g_answers.controller_held = true;
    EXPECT_EQ(input_steps()[0], "hold_back 1") << "a controller button counts too";
    g_answers.controller_held = false;
    EXPECT_EQ(input_steps()[0], "hold_back 0") << "released: input at once";
}

// Whatever moved the keyboard to another pad (F4 in the event pump), the frame after says
// which pads it plays, once per change, on the screen and in the log.
TEST_F(HostHooks, AKeyboardPortChangeIsShownAndLogged)
{
    auto toasts = [&] {
        std::vector<std::string> picked;
        for (const auto& c : frame())
            if (c.rfind("toast", 0) == 0)
                picked.push_back(c);
        return picked;
    };
    using V = std::vector<std::string>;
    // Run before any change, so the silence shows that the first frame compares with pad 1 and
    // doesn't report a start value.
    EXPECT_EQ(toasts(), V {}) << "pad 1 at start goes without saying";
    const struct {
        int port;
        const char* said;
    } cases[] = {
        {2, "Keyboard plays pad 2; the game reads pad 1 (F4 switches)"},
        {3, "Keyboard plays pads 1 and 2 (F4 switches)"},
        {1, "Keyboard plays pad 1"},
    };
    // The order matters, as each row is a change from the one before: 1 to 2, 2 to 3, 3 to 1. The
    // last row shows that a return to pad 1 is said, though pad 1 at the start is not.
    for (const auto& c : cases) {
        g_answers.keyboard_port = c.port;
        testing::internal::CaptureStdout();
        EXPECT_EQ(toasts(), V {"toast " + std::string(c.said) + " 3.000000"});
        const std::string out = testing::internal::GetCapturedStdout();
        // Matched from the colon on, which leaves what the log puts before it open.
        EXPECT_NE(out.find(": " + std::string(c.said) + "\n"), std::string::npos) << out;
        EXPECT_EQ(toasts(), V {}) << "said once";
    }
}

TEST_F(HostHooks, SettingsApplyAllFlagsInOrderThenSavesAndExits)
{
    const std::string shared = shared_dir();
    // Points settings.ini at the shared folder, so the parent can read what the child saved.
    setenv("VORL_DATA_DIR", shared.c_str(), 1);
    g_settings.render_scale = 3;
    g_settings.smooth = 1;
    g_settings.vsync = 0;
    // The spy says the window isn't fullscreen, so this setting differs from it and leads to one
    // toggle. Were both the same, no toggle would be logged.
    g_settings.fullscreen = 1;
    g_settings.volume = 50;
    g_settings.cheat_open_nodes = 1;
    g_settings.cheat_genome = 1;
    std::snprintf(g_settings.text_lang, sizeof g_settings.text_lang, "ja");
    std::snprintf(g_settings.voice_lang, sizeof g_settings.voice_lang, "ja");
    std::snprintf(g_settings.keys[0], sizeof g_settings.keys[0], "Keypad 8");
    // In this style the child is a new run of the program that goes through the test from its
    // start. The settings above are therefore made in both processes, and files have to go through
    // shared_dir().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes its calls to standard error when it exits.
    struct Echo {
        // Static, as std::atexit takes a plain function without arguments. The log lives in the
        // child's memory, and standard error is the stream a death test can match.
        static void to_stderr()
        {
            for (const auto& c : g_log)
                std::fprintf(stderr, "%s\n", c.c_str());
            std::fflush(stderr);
        }
    };
    auto run = [] {
        // Exit handlers run in the reverse order of their registration. Registered before the
        // game's own, the echo runs after them and so includes the menu_set_open 0 they cause. The
        // other way round that line would be missing.
        std::atexit(Echo::to_stderr);
        exit_handlers_install();
        settings_apply(kApplyDisplay | kApplyVolume | kApplyTextPack | kApplyVoicePack | kApplyQuit | kApplyKeys |
                       kApplyCheats);
    };
    // The closing "$" means that nothing follows the menu's closing. Keys and cheats leave no line
    // because they write to variables and make no console call.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "render_scale 3\nsmooth 1\nset_vsync 0\nenable_swap_interval 0\ntoggle_fullscreen\n"
                "master_volume 0.50\nsubtitles_free\nsubtitle_set_font \\(null\\)\ndubs_load \\(null\\)\n"
                "menu_set_open 0\n$");
    EXPECT_NE(read_file(shared + "settings.ini").find("key_up = Keypad 8"), std::string::npos)
        << "saved before the exit";

    // Without the quit flag it returns; cheats and keys took their values.
    cheat_genome_flag = 0;
    // The child's work changed nothing in this process, so the parent applies the same settings
    // itself, leaving out only the quit flag, and looks at the results directly.
    g_log.clear();
    settings_apply(kApplyDisplay | kApplyVolume | kApplyTextPack | kApplyVoicePack | kApplyKeys | kApplyCheats);
    EXPECT_EQ(cheat_genome_flag, 1);
    // The first key setting, key_up, belongs in slot 14 of the map.
    EXPECT_EQ(g_keyboard_map[14], SDL_SCANCODE_KP_8);
    unsetenv("VORL_DATA_DIR");
}

// Each flag alone does its own part and nothing else.
TEST_F(HostHooks, SettingsApplyEachFlagAlone)
{
    g_settings.render_scale = 2;
    g_settings.smooth = 0;
    g_settings.vsync = 1;
    // Equal to what the spy reports, so the display case expects no toggle_fullscreen.
    g_settings.fullscreen = 0;
    g_settings.volume = 25;
    g_settings.cheat_open_nodes = 1;
    g_settings.cheat_genome = 1;
    std::snprintf(g_settings.keys[0], sizeof g_settings.keys[0], "Keypad 2");
    struct Case {
        int flag;
        std::vector<std::string> calls;
        // What a flag changes without a console call: the two cheat flags, and the key map. For
        // the keys and cheats cases the log is expected to stay empty, so these carry the whole
        // check.
        bool cheats, keys;
    } cases[] = {
        {kApplyDisplay, {"render_scale 2", "smooth 0", "set_vsync 1", "enable_swap_interval 1"}, false, false},
        {kApplyVolume, {"master_volume 0.25"}, false, false},
        {kApplyTextPack, {"subtitles_free", "subtitle_set_font (null)"}, false, false},
        {kApplyVoicePack, {"dubs_load (null)"}, false, false},
        {kApplyKeys, {}, false, true},
        {kApplyCheats, {}, true, false},
    };
    for (const Case& c : cases) {
        cheat_open_nodes_flag = 0;
        cheat_genome_flag = 0;
        // Cleared before each case. Otherwise the key written by the kApplyKeys case would still
        // be there in the cheats case and look like its work.
        g_keyboard_map[14] = SDL_SCANCODE_UNKNOWN;
        g_log.clear();
        settings_apply(c.flag);
        EXPECT_EQ(g_log, c.calls) << "flag " << c.flag;
        EXPECT_EQ(cheat_open_nodes_flag, c.cheats ? 1 : 0) << "flag " << c.flag;
        EXPECT_EQ(cheat_genome_flag, c.cheats ? 1 : 0) << "flag " << c.flag;
        EXPECT_EQ(g_keyboard_map[14] == SDL_SCANCODE_KP_2, c.keys) << "flag " << c.flag;
    }
}

TEST_F(HostHooks, KeysApplyFillsTheSlotOfEachButton)
{
    const char* names[16] = {"Up",         "Down",      "Left", "Right",       "C",          "V", "X",      "Z",
                             "Left Shift", "Left Ctrl", "[",    "Right Shift", "Right Ctrl", "]", "Return", "Space"};
    // For each button in settings order, the slot of the map its key goes into: button 0, "Up",
    // goes to slot 14 and button 6, "X", to slot 0. Each slot from 0 to 15 appears once, so the
    // loop below checks the whole map.
    const int slot[16] = {14, 15, 12, 13, 3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int b = 0; b < 16; ++b)
        std::snprintf(g_settings.keys[b], 32, "%s", names[b]);
    keys_apply();
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(g_keyboard_map[slot[b]], SDL_GetScancodeFromName(names[b])) << pad_button_suffix(b);

    // Unknown names keep the slot with a warning; empty names keep it silently.
    std::snprintf(g_settings.keys[6], 32, "Nope");
    g_settings.keys[0][0] = 0;
    // Marks the slot of button 6, whose name is unknown; the next line marks slot 14 for button 0,
    // whose name is empty. Both marks must survive, which shows that neither slot was written.
    g_keyboard_map[0] = 1234;
    g_keyboard_map[14] = 4321;
    testing::internal::CaptureStderr();
    keys_apply();
    // The full text is compared, so the empty name of button 0 must not add a line of its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorl: " + settings_file_path() + ": key_square = Nope is no key name SDL knows; keeping the default\n");
    EXPECT_EQ(g_keyboard_map[0], 1234);
    EXPECT_EQ(g_keyboard_map[14], 4321);
}

// The data folder is computed once a process: a process of its own starts without one.
TEST_F(HostHooks, PacksFollowTheLanguageOrTheVariable)
{
    in_fresh_process([&] {
        // Set before anything in this process asks for the data folder, since the first answer is
        // kept.
        setenv("VORL_DATA_DIR", dir_.dir().c_str(), 1);
        fs::create_directories(dir_.path() / "lang" / "ja");
        std::snprintf(g_settings.text_lang, sizeof g_settings.text_lang, "ja");
        subtitle_pack_apply();
        // The folder lang/ja exists, yet the language "ja" loads no pack: the old tracks are freed
        // and the font is cleared.
        EXPECT_EQ(g_log, (std::vector<std::string> {"subtitles_free", "subtitle_set_font (null)"}));
        EXPECT_EQ(host_subtitles_on(), 0);

        g_log.clear();
        const std::string pack = dir_ / "mine";
        fs::create_directories(pack);
        write_file(pack + "/font.ttf", "f");
        setenv("VORL_SUBTITLE_PACK", pack.c_str(), 1);
        testing::internal::CaptureStdout();
        subtitle_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vorl] subtitles: " + pack + " (2 tracks)\n");
        // The font found in the pack is the only call logged. The load itself shows in the printed
        // line, as its spy logs nothing.
        EXPECT_EQ(g_log, (std::vector<std::string> {"subtitle_set_font font.ttf"}));
        EXPECT_EQ(host_subtitles_on(), 1);
        g_answers.tracks = 1;
        testing::internal::CaptureStdout();
        subtitle_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vorl] subtitles: " + pack + " (1 track)\n");
        g_answers.tracks = 0;
        testing::internal::CaptureStdout();
        subtitle_pack_apply();
        // The printed line is dropped; this case is about the on-off state alone.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(host_subtitles_on(), 0) << "a pack without tracks leaves subtitles off";
        unsetenv("VORL_SUBTITLE_PACK");

        // A pack's name, as settings.ini gives one, names the data folder's pack; a value
        // that names neither a folder nor a pack is said once and loads nothing.
        g_answers.tracks = 2;
        fs::create_directories(dir_.path() / "lang" / "en");
        // A bare name, not a path: it is looked up as lang/en in the data folder, as the printed
        // path shows.
        setenv("VORL_SUBTITLE_PACK", "en", 1);
        testing::internal::CaptureStdout();
        subtitle_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vorl] subtitles: " + dir_.dir() + "lang/en (2 tracks)\n");
        EXPECT_EQ(host_subtitles_on(), 1);
        g_log.clear();
        setenv("VORL_SUBTITLE_PACK", "fr", 1);
        testing::internal::CaptureStdout();
        // Both streams are taken, because the complaint goes to standard error while the pack
        // line, which must stay away, would go to standard output.
        testing::internal::CaptureStderr();
        subtitle_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vorl] VORL_SUBTITLE_PACK names no folder: fr\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no pack line after the pack named nothing";
        EXPECT_EQ(g_log, (std::vector<std::string> {"subtitles_free", "subtitle_set_font (null)"}));
        EXPECT_EQ(host_subtitles_on(), 0);
        unsetenv("VORL_SUBTITLE_PACK");

        g_log.clear();
        std::snprintf(g_settings.voice_lang, sizeof g_settings.voice_lang, "en");
        testing::internal::CaptureStdout();
        dub_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vorl] dubs: " + dir_.dir() + "dub/en\n");
        // The folder dub/en was never made here. Its path is built from the language and passed
        // on, without a check in dub_pack_apply that it exists.
        EXPECT_EQ(g_log, (std::vector<std::string> {"dubs_load " + dir_.dir() + "dub/en"}));

        // A language that is a path names no pack, whoever set it.
        g_log.clear();
        std::snprintf(g_settings.voice_lang, sizeof g_settings.voice_lang, "../../x");
        std::snprintf(g_settings.text_lang, sizeof g_settings.text_lang, "..");
        testing::internal::CaptureStdout();
        dub_pack_apply();
        subtitle_pack_apply();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[vorl] pack name \"../../x\" refused: a pack's name has no /, \\ or ..\n"
                  "[vorl] pack name \"..\" refused: a pack's name has no /, \\ or ..\n");
        // A refused name ends like no pack at all: null goes to the dubs, and the subtitles are
        // freed.
        EXPECT_EQ(g_log, (std::vector<std::string> {"dubs_load (null)", "subtitles_free", "subtitle_set_font (null)"}));
        std::snprintf(g_settings.voice_lang, sizeof g_settings.voice_lang, "ja");
        std::snprintf(g_settings.text_lang, sizeof g_settings.text_lang, "ja");
        unsetenv("VORL_DATA_DIR");
    });
}

// The lookup given to xa_track_key, which asks it about one candidate name after another. It
// answers from the names of the current case.
int has_subtitle(const char* name) { return g_answers.subtitle_names.count(name) ? 1 : 0; }

TEST_F(HostHooks, XaTrackKeyCases)
{
    set_media(10, 3, 5); // VORL03.XA.ch05, played by node "Lda001"
    // Nine characters, of which the row keeps eight, so the pack has to name it "Lda001xy".
    set_node(4, "Lda001xyz", 10);
    set_node(5, "Lda999", 10); // a later node of the same media is not the one
    // 700 less 530 is 170, the media index of node 9 below, and so this track can go by the name
    // "Sp0170".
    set_media(700, 7, 1); // special rows: second name from media index + 530
    set_node(9, "Sp0170", 170);
    // No node leads to this row: 733 less 530 is 203, which none is set to. Its expected name is
    // "Xa0001".
    set_media(733, 9, 2);
    set_media(20, 1, 40); // channel above 31: no row
    set_node(6, "Ch40", 20);

    struct Case {
        std::set<std::string> pack;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{"VORL03.XA.ch05", "Lda001xy"}, "VORL03.XA.ch05", "VORL03.XA.ch05"}, // the name itself first
        {{"Lda001xy"}, "VORL03.XA.ch05", "Lda001xy"}, // node name, 8 characters
        {{"Lda999"}, "VORL03.XA.ch05", nullptr},
        {{"Sp0170"}, "VORL07.XA.ch01", "Sp0170"},
        {{"Xa0001"}, "VORL09.XA.ch02", "Xa0001"},
        {{"Endroll"}, "ENDROLL1.STR", "Endroll"},
        {{"Ch40"}, "VORL01.XA.ch40", nullptr},
        {{}, "VORL03.XA.ch05", nullptr},
    };
    for (const Case& c : cases) {
        g_answers.subtitle_names = c.pack;
        // Both sides go through text(), so a case that expects no key compares "(null)" with
        // "(null)".
        EXPECT_EQ(text(xa_track_key(c.name, has_subtitle)), text(c.expected)) << c.name;
    }

    // While the media player runs it names what it plays by the node of g_media_id.
    set_node(7, "Movie12", 55);
    g_answers.subtitle_names = {"Movie12"};
    EXPECT_EQ(xa_track_key("MOVIE/M12.STR", has_subtitle), nullptr);
    // Done is cleared and the step set to a nonzero value; only then does g_media_id count. Index
    // 55 leads to node 7 and its name "Movie12".
    set_s16(VAR_g_player_done, 0);
    set_s32(VAR_g_player_progress_step, 3);
    set_s32(VAR_g_media_id, 55);
    EXPECT_EQ(text(xa_track_key("MOVIE/M12.STR", has_subtitle)), "Movie12");
    // Done is still 0 here, so this shows that the step alone is enough to end the naming by
    // g_media_id.
    set_s32(VAR_g_player_progress_step, 0);
    EXPECT_EQ(xa_track_key("MOVIE/M12.STR", has_subtitle), nullptr);
}

TEST_F(HostHooks, ScriptedKeysWriteTheKeyboardStateAndPushEvents)
{
    const uint32_t now = frame_count();
    // Entries name frames by the running counter, so they are written relative to now: Return two
    // frames on with the usual hold, Space three frames on with a hold of 0.
    const std::string keys = std::to_string(now + 2) + ":Return," + std::to_string(now + 3) + ":Space:0";
    setenv("VORL_KEYS", keys.c_str(), 1);
    diagnostics_read_environment();
    unsetenv("VORL_KEYS");
    // Events left from before would be polled first and be taken for the scripted press.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(keyboard()[SDL_SCANCODE_RETURN], 0);
    frame();
    EXPECT_EQ(keyboard()[SDL_SCANCODE_RETURN], 1);
    SDL_Event e;
    ASSERT_EQ(SDL_PollEvent(&e), 1);
    EXPECT_EQ(e.type, uint32_t(SDL_KEYDOWN));
    EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_RETURN);
    // The press came in frame now + 2, so these six frames end at now + 8, the frame in which
    // Return is let go.
    for (int i = 0; i < 6; ++i)
        frame();
    EXPECT_EQ(keyboard()[SDL_SCANCODE_RETURN], 0) << "released after 6 frames";
    EXPECT_EQ(keyboard()[SDL_SCANCODE_SPACE], 1) << "a hold of 0 never releases";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[vorl] frame " + std::to_string(now + 2) + ": press Return\n"), std::string::npos) << out;

    // Entries that press nothing say so, one line each.
    testing::internal::CaptureStderr();
    // The first entry has the right form but no key SDL knows, so its message differs from the
    // other three, which lack a frame or a key.
    EXPECT_TRUE(parse_scripted_keys("100:Foo,abc,:Return,7").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vorl] unknown key 'Foo'\n"
              "[vorl] VORL_KEYS: 'abc' is not frame:key or frame:key:hold; skipped\n"
              "[vorl] VORL_KEYS: ':Return' is not frame:key or frame:key:hold; skipped\n"
              "[vorl] VORL_KEYS: '7' is not frame:key or frame:key:hold; skipped\n");
    // The comma at the end adds no third entry, and the long lists below rely on this too.
    EXPECT_EQ(parse_screenshot_frames("10,20,").size(), 2u);
    EXPECT_EQ(parse_screenshot_frames(nullptr), std::vector<int> {300});
    EXPECT_TRUE(parse_screenshot_frames("").empty());

    // Past 64 entries the rest is dropped, and the log says so; 64 exactly is quiet.
    std::string frames, many_keys;
    for (int i = 1; i <= 70; ++i) {
        frames += std::to_string(i) + ",";
        many_keys += std::to_string(i * 10) + ":Return,";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_screenshot_frames(frames.c_str()).size(), 64u);
    EXPECT_EQ(parse_scripted_keys(many_keys.c_str()).size(), 64u);
    // Cuts the list just before entry 65, so it ends in "64," and holds exactly 64 entries. No
    // third line appears below, which shows that the limit itself isn't reported.
    const size_t cut = frames.find("65,");
    EXPECT_EQ(parse_screenshot_frames(frames.substr(0, cut).c_str()).size(), 64u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vorl] VORL_SCREENSHOT_FRAMES lists 70 entries; only the first 64 are used\n"
              "[vorl] VORL_KEYS lists 70 entries; only the first 64 are used\n");
}

TEST_F(HostHooks, ExitFrameEndsTheRunAfterItsScreenshots)
{
    const uint32_t now = frame_count();
    const std::string shared = shared_dir();
    setenv("VORL_SCREENSHOT", (shared + "shot").c_str(), 1);
    setenv("VORL_SCREENSHOT_FRAMES", std::to_string(now + 2).c_str(), 1);
    setenv("VORL_EXIT_FRAME", std::to_string(now + 2).c_str(), 1);
    diagnostics_read_environment();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second frame has both the picture and the exit. Were it to return, "not reached" would
    // go to standard error and the pattern for empty output would fail.
    EXPECT_EXIT(
        {
            frame_hook();
            frame_hook();
            std::fprintf(stderr, "not reached\n");
        },
        testing::ExitedWithCode(0), "^$");
    // The child counts its own frames from the start of its run.
    bool shot = false;
    // Looked for by the start of the name, because the number in it comes from the child's
    // counter, which differs from the parent's.
    for (const auto& entry : fs::directory_iterator(shared))
        shot = shot || entry.path().filename().string().rfind("shot-", 0) == 0;
    EXPECT_TRUE(shot) << "the screenshot comes before the exit";
    for (const char* v : {"VORL_SCREENSHOT", "VORL_EXIT_FRAME"})
        unsetenv(v);
    setenv("VORL_SCREENSHOT_FRAMES", "", 1);
}

} // namespace

namespace {

// A line a script logs that ends with VORL_SCREENSHOT_ON_LOG's text asks for one
// screenshot at the end of its frame; other lines, and lines without the variable, none.
TEST_F(HostHooks, AScriptsLogLineAsksForTheFramesScreenshot)
{
    const std::string shared = shared_dir();
    setenv("VORL_SCREENSHOT", (shared + "s").c_str(), 1);
    setenv("VORL_SCREENSHOT_FRAMES", "", 1);
    setenv("VORL_SCREENSHOT_ON_LOG", "screenshot", 1);
    diagnostics_read_environment();
    // Returns the saves logged since the last call and clears the log, so each check covers only
    // the frames after the one before.
    auto saves = [] {
        std::vector<std::string> out;
        for (const std::string& entry : g_log)
            if (entry.rfind("save_window_image ", 0) == 0)
                out.push_back(entry);
        g_log.clear();
        return out;
    };
    g_log.clear();
    testing::internal::CaptureStdout();
    const uint32_t now = frame_count();
    // Logged between frames, it counts for the frame about to be completed, hence now + 1 in the
    // file name. The second, equal line adds no second picture.
    diagnostics_mod_logged("120 2.125 site screenshot");
    diagnostics_mod_logged("120 2.125 site screenshot");
    frame_hook();
    EXPECT_EQ(saves(), std::vector<std::string> {"save_window_image s-" + std::to_string(now + 1) + ".bmp"});
    frame_hook();
    // Contains the text but goes on after it; the next line starts with it. Neither ends with it,
    // so neither asks for a picture.
    diagnostics_mod_logged("screenshots");
    diagnostics_mod_logged("screenshot of the site");
    frame_hook();
    EXPECT_EQ(saves(), std::vector<std::string> {}) << "asked once, and only by a line's end";
    unsetenv("VORL_SCREENSHOT_ON_LOG");
    // The text is taken over only when the environment is read, so unsetting the variable needs
    // this call to have an effect.
    diagnostics_read_environment();
    diagnostics_mod_logged("screenshot");
    frame_hook();
    EXPECT_EQ(saves(), std::vector<std::string> {});
    testing::internal::GetCapturedStdout();
    unsetenv("VORL_SCREENSHOT");
}

TEST_F(HostHooks, DrawHookCountsInBetweenImagesWithinTheirFrame)
{
    const std::string shared = shared_dir();
    const uint32_t now = frame_count();
    setenv("VORL_SCREENSHOT", (shared + "s").c_str(), 1);
    setenv("VORL_SCREENSHOT_FRAMES", std::to_string(now + 1).c_str(), 1);
    setenv("VORL_SCREENSHOT_INTERP", "1", 1);
    diagnostics_read_environment();
    // A total that runs on across frames, so the test compares with its value at the start. The
    // index, by contrast, starts again in each frame.
    const uint32_t total = host_in_between_count();
    g_log.clear();
    draw_hook(0);
    EXPECT_EQ(host_in_between_count(), total) << "a frame's own picture is no in-between image";
    EXPECT_EQ(g_log, std::vector<std::string> {"overlay_draw"});
    g_log.clear();
    draw_hook(1);
    draw_hook(1);
    EXPECT_EQ(host_in_between_index(), 2);
    EXPECT_EQ(host_in_between_count(), total + 2);
    // In-between images of the frame being completed (counter + 1) are captured.
    EXPECT_EQ(
        g_log,
        (std::vector<std::string> {"overlay_draw", "save_window_image s-" + std::to_string(now + 1) + "-i1.bmp",
                                   "overlay_draw", "save_window_image s-" + std::to_string(now + 1) + "-i2.bmp"}));
    testing::internal::CaptureStdout();
    // Completes frame now + 1, the only one listed. The image drawn after it belongs to now + 2,
    // so it is counted but not saved.
    frame();
    testing::internal::GetCapturedStdout();
    g_log.clear();
    draw_hook(1);
    EXPECT_EQ(host_in_between_index(), 1) << "a new frame starts again at 1";
    EXPECT_EQ(g_log, std::vector<std::string> {"overlay_draw"});
    for (const char* v : {"VORL_SCREENSHOT", "VORL_SCREENSHOT_INTERP"})
        unsetenv(v);
    setenv("VORL_SCREENSHOT_FRAMES", "", 1);
}

} // namespace

namespace {

TEST_F(HostHooks, AnimationLogFollowsDecodesAndTheIdleSlot)
{
    setenv("VORL_ANIM_LOG", "1", 1);
    diagnostics_read_environment();
    set_s32(VAR_g_anim_decode_count, 0);
    set_s32(VAR_g_vorl_idle_anim_cur, 0);
    uint8_t* slot = game_var_bytes(VAR_g_vorl_idle_anims);
    std::memset(slot, 0, 16);
    testing::internal::CaptureStdout();
    // Gives the log its starting values. The expected output has no line for this frame.
    frame();
    set_s32(VAR_g_anim_decode_count, 1);
    // The size is copied as 64 bits, the width this test writes the variable with.
    const int64_t size = 9000;
    std::memcpy(game_var_bytes(VAR_g_anim_last_frame_size), &size, sizeof size);
    const int16_t loading = 1;
    // The 16 bits at byte 10 of the slot hold its state; the value 1 is printed as LOADING.
    std::memcpy(slot + 10, &loading, sizeof loading);
    frame();
    // Of the two values used here, 0 is logged as "playing idle pick" and -1 as "playing default
    // loop".
    set_s32(VAR_g_vorl_idle_anim_cur, -1);
    frame();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string f = std::to_string(frame_count());
    const std::string g = std::to_string(frame_count() - 1);
    // The last frame adds only a slot line: the decode count didn't move again, so the size isn't
    // repeated.
    EXPECT_EQ(out,
              "[anim] frame " + g + " vsync 0: decoded size 9000\n[anim] frame " + g +
                  " vsync 0: slot LOADING, playing idle pick\n[anim] frame " + f +
                  " vsync 0: slot LOADING, playing default loop\n");
    unsetenv("VORL_ANIM_LOG");
    // SetUp doesn't clear this slot, so the state written here would carry over into later tests.
    std::memset(slot, 0, 16);
}

} // namespace

namespace {

TEST_F(HostHooks, DiscSwitchInsertsAnExistingImageOnly)
{
    write_file(dir_ / "disc1.bin", "x");
    write_file(dir_ / "disc2.bin", "x");
    host_set_discs((dir_ / "disc1.bin").c_str(), (dir_ / "disc2.bin").c_str(), 0);
    disc_switch(1);
    // Unlike a swap the game asks for, this one comes at once and shows no toast.
    EXPECT_EQ(g_log, (std::vector<std::string> {"swap_image disc2.bin", "open_lid 700"}));
    EXPECT_EQ(host_inserted_disc(), 1);
    g_log.clear();
    fs::remove(dir_ / "disc1.bin");
    // Disc 1 has a path but its file is gone; 2 and -1 are outside the two discs. All three leave
    // the log empty and disc 2 inserted.
    disc_switch(0);
    disc_switch(2);
    disc_switch(-1);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(host_inserted_disc(), 1);
}

} // namespace
