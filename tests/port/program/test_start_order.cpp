// The normal start in process, with spies standing in for the mods and launcher services:
// which calls it makes, in which order, with which values.
#include "port/program/program.h"
#include "port/settings/settings.h"
#include "port/launcher/launcher.h"
#include "port/packs/pack_media.h"
#include "port/packs/media_index.h"
#include "port/packs/packs.h"
#include "port/packs/subtitle_kit.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"
#include "port/overlay/overlay.h"

#include <SDL.h>

#include "tests/port/host/host_test_util.h"

#include <cstring>

using namespace host_test;

namespace {

std::vector<std::string> g_calls;
int g_launcher_result = 1;
int g_launcher_dump_textures = -1; // what the launcher chooses; -1 leaves it

std::string text(const char* s) { return s ? s : "(null)"; }

} // namespace

// Spies for every service the program itself calls.
int launcher_run(Settings* s)
{
    g_calls.push_back("launcher_run " + std::to_string(s->width));
    s->width = 1600; // the launcher edits the record in place
    if (g_launcher_dump_textures >= 0)
        s->dump_textures = g_launcher_dump_textures;
    return g_launcher_result;
}
int subtitle_pack_build(const char* const*, int, const char*, const char*, int*, std::string&) { return 0; }
bool pack_id_plain(const std::string&) { return true; }
// The rest of the overlay's services, which the game's start installs or calls.
void overlay_attach(Settings*, void (*)(int)) { g_calls.push_back("overlay_attach"); }
int overlay_event_filter(const SDL_Event*) { return 0; }
int menu_is_open() { return 0; }
void menu_set_open(bool) {}
void toast_show(const char*, float) {}
void overlay_draw() {}
void subtitle_set_text(const char*) {}
void subtitle_set_font(const char*) {}
int subtitles_load(const char*) { return 0; }
void subtitles_free() {}
int subtitles_has(const char*) { return 0; }
const char* subtitle_text_at(const char*, long) { return nullptr; }
void dubs_load(const char*) {}
int dubs_has(const char*) { return 0; }
void dub_update(const char*, long) {}
int dub_audio_callback(int16_t*, int, void*) { return 0; }
void dub_report_at_exit() {}
void media_index_build(const char*, const char*) { g_calls.push_back("media_index_build"); }
int media_now_playing(int, char*, size_t, long*) { return 0; }
void media_register_mod(int, const char*, uint32_t, uint32_t) {}
void mods_set_media_register(ModsMediaRegister) {}
void mods_set_toast(ModsToast) {}
void mods_set_log_watch(ModsLogWatch) {}
int mods_apply(const char* mods, const char* d1, const char* d2)
{
    g_calls.push_back("mods_apply " + text(mods) + " " + fs::path(text(d1)).filename().string() + " " +
                      fs::path(text(d2)).filename().string());
    return 0;
}
void data_files_apply(const char* mods) { g_calls.push_back("data_files_apply " + text(mods)); }
void mods_start_scripts(const char* mods) { g_calls.push_back("mods_start_scripts " + text(mods)); }
void hd_textures_init(const char* mods, int dump)
{
    g_calls.push_back("hd_textures_init " + text(mods) + " " + std::to_string(dump));
}
int mods_check_report(const char*, const char*, const char*) { return 0; }
int export_originals(const char*, const char*, const char*, std::atomic<float>*, char*, size_t) { return -1; }
void mods_frame() {}
void mods_quit() {}

namespace {

int start(std::vector<std::string> args)
{
    g_calls.clear();
    args.insert(args.begin(), "vorl");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return vorl_main(int(args.size()), argv.data());
}

TEST(StartOrder, LauncherThenDiscsThenGameProgramThenMods)
{
    TempDir src, data;
    setenv("VORL_DATA_DIR", data.str().c_str(), 1);
    // No display: the game window can't open, so the start ends after the mods with the
    // OpenGL message (and no message box waits for a click).
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("VORL_DUMP_TEXTURES");
    write_file(data / "settings.ini", "width = 800\nmods = +hd|-old\ndump_textures = 1\n");

    // No disc: the launcher runs (and may be left), nothing else is called.
    g_launcher_result = 0;
    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(g_calls, std::vector<std::string> {"launcher_run 800"});
    // --play without disc 1 shows the launcher, which says why; its Play can't start the
    // game without the disc.
    g_launcher_result = 1;
    EXPECT_EQ(start({"--play"}), 1);
    EXPECT_EQ(g_calls, std::vector<std::string> {"launcher_run 800"});

    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    EXPECT_EQ(start({}), 1);
    const std::vector<std::string> with_launcher = {"launcher_run 800", "mods_apply +hd|-old disc1.bin (null)",
                                                    "data_files_apply +hd|-old", "mods_start_scripts +hd|-old",
                                                    "hd_textures_init +hd|-old 1"};
    EXPECT_EQ(g_calls, with_launcher);
    EXPECT_EQ(g_settings.width, 1600) << "the launcher's edits reach the global settings";

    // --play skips the launcher; VORL_DUMP_TEXTURES replaces the setting, unclamped; disc 2
    // is handed on once imported.
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "2"})), data / "disc2.bin");
    setenv("VORL_DUMP_TEXTURES", "-4", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(start({"--play"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vorl: Could not open the game window with OpenGL 3.2.\n\n"),
              std::string::npos);
    const std::vector<std::string> played = {"mods_apply +hd|-old disc1.bin disc2.bin", "data_files_apply +hd|-old",
                                             "mods_start_scripts +hd|-old", "hd_textures_init +hd|-old -4"};
    EXPECT_EQ(g_calls, played);
    EXPECT_EQ(g_settings.width, 800);

    // The variable is where the launcher starts from: a choice made there is the one in
    // effect, as one made in the F1 menu is.
    g_launcher_dump_textures = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(start({}), 1);
    testing::internal::GetCapturedStderr();
    g_launcher_dump_textures = -1;
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), "hd_textures_init +hd|-old 0");
    unsetenv("VORL_DUMP_TEXTURES");

    // The variables that override settings for the run are in the record the menus show;
    // the file keeps its own values.
    write_file(data / "settings.ini", "render_scale = 1\nsmooth = 0\n");
    setenv("VORL_RENDER_SCALE", "4", 1);
    setenv("VORL_SMOOTH", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(start({"--play"}), 1);
    testing::internal::GetCapturedStderr();
    unsetenv("VORL_RENDER_SCALE");
    unsetenv("VORL_SMOOTH");
    EXPECT_EQ(g_settings.render_scale, 4);
    EXPECT_EQ(g_settings.smooth, 1);
    std::string why;
    ASSERT_TRUE(settings_save(&g_settings, why)) << why;
    const std::string written = read_file(data / "settings.ini");
    EXPECT_NE(written.find("\nrender_scale = 1\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nsmooth = 0\n"), std::string::npos) << written;
}

} // namespace
