#include "port/program/program.h"
#include "base/log.h"

#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/wait.h"
#include "port/host/command_line.h"
#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/loader/exe_loader.h"
#include "port/diagnostics/fatal_signal.h"
#include "port/diagnostics/diagnostics.h"
#include "port/program/hooks.h"
#include "port/host/memcard_path.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "console/xa/xa.h"
#include "port/host/window_icon.h"
#include "port/loader/selftest.h"
#include "port/settings/settings.h"
#include "port/launcher/launcher.h"
#include "port/packs/pack_media.h"
#include "port/packs/media_index.h"
#include "port/packs/packs.h"
#include "port/packs/subtitle_kit.h"
#include "port/overlay/overlay.h"
#include "port/mods/mods.h"
#include "console/cd/vorl_cd.h"
#include "console/core/core.h"
#include "console/core/events.h"
#include "console/gpu/renderer.h"
#include "console/gs/gs.h"
#include "game/system/cheats.h"
#include "game/main/main_loop.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/variable_registry.h"
#include "base/env.h"
#include "port/host/env_check.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the window and the log file, "Quorvane.log" in the working directory.
constexpr const char* kGameTitle = "Quorvane";
constexpr size_t kOtherPathSize = 1100;
const char kImportFirst[] = "import your discs first (vorl --import disc1.cue disc2.cue)\n";

// Both disc images of the data folder; a disc counts as imported when its image opens.
// Kept for the whole run: later start-up steps hand these paths on.
struct DiscPaths {
    char disc1[kDiscPathSize] = {};
    char disc2[kDiscPathSize] = {};
    bool has1 = false;
    bool has2 = false;
    const char* disc2_or_null() const { return has2 ? disc2 : nullptr; }
};

DiscPaths g_discs;

// The import hint, and where the images were looked for. An image that is there but won't
// open is named with the reason instead: importing again would not help.
void say_import_first(const char* looked_for, const char* lead = kImportFirst)
{
    for (const char* image : {g_discs.disc1, g_discs.disc2}) {
        struct stat st {};
        const char* name = image + std::strlen(data_dir());
        if (!image[0] || !std::strstr(looked_for, name) || ::stat(image, &st) != 0)
            continue;
        const int fd = vorl_open_data_file(image);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        const int error = errno;
        vorl_say(stderr, "vorl: %s%s can't be read (%s)\n", data_dir_shown().c_str(), name,
                 error == EINVAL || error == EISDIR ? "not a regular file" : std::strerror(error));
        return;
    }
    vorl_say(stderr, "%s", lead);
    vorl_say(stderr, "vorl: no %s in the data folder %s\n", looked_for, data_dir_shown().c_str());
}

void find_discs()
{
    g_discs.has1 = disc_image_path(data_dir(), 1, g_discs.disc1, sizeof g_discs.disc1) != 0;
    g_discs.has2 = disc_image_path(data_dir(), 2, g_discs.disc2, sizeof g_discs.disc2) != 0;
}

int mode_make_subtitle_pack(int argc, char** argv)
{
    SDL_Init(SDL_INIT_EVENTS);
    find_discs();
    const char* list[2];
    int count = 0;
    if (g_discs.has1)
        list[count++] = g_discs.disc1;
    if (g_discs.has2)
        list[count++] = g_discs.disc2;
    if (count == 0) {
        say_import_first("disc1.bin or disc2.bin");
        SDL_Quit();
        return 1;
    }
    // The name becomes a folder in lang/: a path in it would write elsewhere.
    if (!pack_id_plain(argv[2])) {
        vorl_say(stderr, "vorl: a pack name is one plain folder name (no '/', not starting with '.', not \"ja\"): %s\n",
                 argv[2]);
        SDL_Quit();
        return 1;
    }
    char folder[kOtherPathSize];
    if (!path_format(folder, sizeof folder, "%slang/%s", data_dir(), argv[2])) {
        vorl_say(stderr, "vorl: the pack folder's path is too long\n");
        SDL_Quit();
        return 1;
    }
    // A data folder that is read-only or full is named with the reason before any work.
    const std::string lang = std::string(data_dir()) + "lang";
    for (const std::string& dir : {lang, std::string(folder)}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            vorl_say(stderr, "vorl: can't make the pack folder %s (%s)\n", dir.c_str(), std::strerror(errno));
            SDL_Quit();
            return 1;
        }
    }
    const char* label = argc > 3 ? argv[3] : argv[2];
    int kept = 0;
    std::string why;
    const int made = subtitle_pack_build(list, count, folder, label, &kept, why);
    if (made < 0)
        vorl_say(stderr, "[vorl] subtitle kit: %s\nvorl: no subtitle templates were written in %s\n", why.c_str(),
                 folder);
    else if (kept > 0)
        vorl_say(stdout, "%d subtitle templates in %s (%d new, %d kept as they were)\n", made, folder, made - kept,
                 kept);
    else
        vorl_say(stdout, "%d subtitle templates in %s\n", made, folder);
    SDL_Quit();
    return made < 1 ? 1 : 0;
}

// settings.ini into the record, with what its reading did not take as written said on
// standard error (the launcher and the F1 menu show it too).
void load_settings(Settings* s)
{
    std::vector<std::string> findings;
    settings_load(s, findings);
    for (const std::string& finding : findings)
        vorl_say(stderr, "vorl: %s\n", finding.c_str());
}

int mode_mods(int argc, char** argv, bool check)
{
    char message[256] = {};
    Settings settings;
    load_settings(&settings);
    find_discs();
    if (!g_discs.has1) {
        say_import_first("disc1.bin");
        return 1;
    }
    if (check)
        return mods_check_report(settings.mods, g_discs.disc1, g_discs.disc2_or_null());

    char folder[kOtherPathSize];
    const bool fits = argc > 2 && argv[2][0] ? path_format(folder, sizeof folder, "%s", argv[2])
                                             : path_format(folder, sizeof folder, "%smods/_originals", data_dir());
    if (!fits) {
        vorl_say(stderr, "vorl: the export folder's path is too long\n");
        return 1;
    }
    const int written =
        export_originals(g_discs.disc1, g_discs.disc2_or_null(), folder, nullptr, message, sizeof message);
    vorl_say(written < 1 ? stderr : stdout, "%s: %s\n", folder, message);
    return written < 1 ? 1 : 0;
}

// After each import the user learns which disc the game still waits for.
void print_still_missing()
{
    find_discs();
    if (g_discs.has1 && g_discs.has2)
        vorl_say(stdout, "  still missing: nothing (both discs are imported)\n");
    else if (g_discs.has1 || g_discs.has2)
        vorl_say(stdout, "  still missing: disc %d\n", g_discs.has1 ? 2 : 1);
    else
        vorl_say(stdout, "  still missing: discs 1 and 2\n");
}

int mode_import(int argc, char** argv)
{
    // SDL hears SIGINT and SIGTERM from here on: the loop below gives the copy up then.
    SDL_Init(SDL_INIT_EVENTS);
    // What an import cut short by a kill left beside the images goes before a new copy.
    vorl_remove_stale_temps_beside(std::string(data_dir()) + "disc1.bin");
    static ImportJob job;
    for (int i = 2; i < argc; ++i) {
        const char* path = argv[i];
        disc_import_start(&job, path, data_dir());
        int last = -1;
        JobState state;
        while ((state = job.state.load(std::memory_order_acquire)) == kJobRunning) {
            SDL_PumpEvents();
            if (SDL_HasEvent(SDL_QUIT))
                job.stop.store(true, std::memory_order_relaxed);
            const int pct = import_progress_to_print(job.progress.load(std::memory_order_relaxed), last);
            if (pct >= 0) {
                vorl_say(stdout, "  %s: %d%%\n", path, pct);
                std::fflush(stdout);
                last = pct;
            }
            SDL_Delay(100);
        }
        if (state == kJobFailed) {
            std::fflush(stdout);
            vorl_say(stderr, "vorl: %s: %s\n", path, job.message.c_str());
            SDL_Quit();
            return 1;
        }
        vorl_say(stdout, "%s\n  saved as %sdisc%d.bin\n  sha1 %s\n", job.message.c_str(), data_dir_shown().c_str(),
                 job.disc, job.sha1);
        print_still_missing();
        std::fflush(stdout);
    }
    SDL_Quit();
    return 0;
}

// Discs the game can't start on (no disc 1, or an image cut short since its import,
// which would keep the drive retrying a sector it lacks for ever), judged as the launcher
// judges them: the player learns which one and what to do, in the log and, when asked,
// in a window of its own.
bool discs_playable(bool in_window)
{
    find_discs();
    const DiscsVerdict verdict = discs_verdict(data_dir());
    if (verdict.disc == 0)
        return true;
    if (verdict.missing) {
        say_import_first("disc1.bin", "vorl: import disc 1 first (vorl --import disc1.cue disc2.cue)\n");
    } else {
        vorl_say(stderr, "vorl: %s\n", verdict.sentence.c_str());
        // The game window would open the log; the run ends before it, so the log opens
        // here and takes the lines said so far.
        ZazE_Log_Initialise();
        ZazE_Log_Finalise();
    }
    if (in_window) {
        std::string sentence = verdict.sentence;
        sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kGameTitle, sentence.c_str(), nullptr);
    }
    return false;
}

// The overlay's filter sees every event but quit before the console layer does.
int overlay_filter(SDL_Event* event) { return overlay_event_filter(event); }

// The game window, the host hooks in the console layer, the disc in the drive, the packs
// and the diagnostics; then the game, which never returns.
int start_game()
{
    const Settings& set = g_settings;
    GR_SetRenderScale(set.render_scale);
    ZazE_Initialise(kGameTitle, set.width, set.height, set.fullscreen);
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!window) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "Could not open the game window with OpenGL 3.2.\n\n%s\n\nUpdate your graphics driver; the "
                      "game needs OpenGL 3.2 or newer.",
                      SDL_GetError());
        vorl_say(stderr, "vorl: %s\n", text);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quorvane", text, nullptr);
        return 1;
    }
    // SDL's start made SIGTERM an event that only the game's loop would read: heard from
    // here on, it ends the pack loads below between two files.
    fatal_signal_install();
    wait_quit_signals_install();
    window_icon_set(window);
    overlay_attach(&g_settings, settings_apply);
    ZazE_SetDrawHook(draw_hook);
    ZazE_SetEventFilter(overlay_filter);
    ZazE_SetSwapInterval(1);
    settings_apply_at_start();
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);

    int disc = 1;
    std::string why;
    if (!env_int_within("VORL_DISC", 1, 2, "starting with disc 1", &disc, why))
        vorl_say(stderr, "vorl: %s\n", why.c_str());
    const bool start_on_2 = disc == 2 && g_discs.has2;
    ZazE_CD_SetImagePath(start_on_2 ? g_discs.disc2 : g_discs.disc1, 0, 0);
    media_index_build(g_discs.disc1, g_discs.disc2_or_null());
    subtitle_pack_apply();
    dub_pack_apply();
    host_set_discs(g_discs.disc1, g_discs.disc2_or_null(), start_on_2 ? 1 : 0);
    memcard_path_apply();

    diagnostics_read_environment();
    ZazE_SetFrameHook(frame_hook);
    exit_handlers_install();
    std::fflush(stdout);
    game_main_loop();
    return 0;
}

int normal_start(int argc, char** argv)
{
    char why[256];
    if (ZazE_NoDisplayNamed(why, sizeof why)) {
        vorl_say(stderr, "vorl: %s\n", why);
        return 1;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        vorl_say(stderr, "vorl: no window can open (%s); is DISPLAY or WAYLAND_DISPLAY set?\n", SDL_GetError());
        return 1;
    }
    if (ZazE_VideoDriverUnasked(why, sizeof why)) {
        vorl_say(stderr, "vorl: %s\n", why);
        SDL_Quit();
        return 1;
    }
    // What saves cut short by a kill left beside settings.ini goes before anything is saved.
    vorl_remove_stale_temps_beside(settings_file_path());
    Settings local;
    load_settings(&local);
    settings_take_environment(&local);
    const bool play = argc > 1 && std::strcmp(argv[1], "--play") == 0;
    if (!play) {
        // A launcher that could not open its window has failed; Quit and closing it have not.
        const int chosen = launcher_run(&local);
        if (chosen != 1) {
            SDL_Quit();
            return chosen < 0 ? 1 : 0;
        }
    }

    find_discs();
    vorl_say(stdout, "data dir: %s\ndisc 1: %s\ndisc 2: %s\n", data_dir_shown().c_str(),
             g_discs.has1 ? g_discs.disc1 : "(missing)", g_discs.has2 ? g_discs.disc2 : "(missing)");
    // The settings took the environment's overrides at their reading; a choice in the
    // launcher since then is the one in effect, as one in the F1 menu is.
    char scale[16] = "Auto";
    if (local.render_scale != 0)
        std::snprintf(scale, sizeof scale, "%dx", local.render_scale);
    vorl_say(stdout, "display: %s %dx%d, render scale %s; text %s, voices %s\n",
             local.fullscreen ? "fullscreen" : "windowed", local.width, local.height, scale, local.text_lang,
             local.voice_lang);
    std::fflush(stdout);
    // After the launcher's Play the discs may have changed while it showed. --play on
    // discs the game can't start on opens the launcher, which shows why beside its greyed
    // Play and where to mend them; a run that never played has failed.
    if (!discs_playable(!play) && (!play || launcher_run(&local) != 1 || !discs_playable(true))) {
        SDL_Quit();
        return 1;
    }
    // The console layer initialises SDL again with the game window.
    SDL_Quit();
    g_settings = local;

    std::string not_loaded;
    if (!game_exe_load(g_discs.disc1, not_loaded)) {
        vorl_say(stderr,
                     "vorl: %s (%s)\nvorl: the image is damaged or not the game's disc 1; import disc 1 again "
                     "(vorl --import disc1.cue)\n",
                     not_loaded.c_str(), g_discs.disc1);
        return 1;
    }
    const int outside = arena_translate_pointers();
    if (outside != 0)
        vorl_say(stderr, "vorl: %d pointer words outside PS1 RAM\n", outside);

    // A quit is heard through the mods' and packs' work, which may take a while; SDL's start
    // below leaves a handler in place.
    wait_quit_signals_install();
    const char* mods = g_settings.mods;
    // Mod media placed beyond the discs' data reach the media index from here.
    mods_set_media_register(media_register_mod);
    // The scripts' and plugins' toasts go to the overlay's, from their first line on.
    mods_set_toast(toast_show);
    mods_set_log_watch(diagnostics_mod_logged);
    mods_apply(mods, g_discs.disc1, g_discs.disc2_or_null());
    data_files_apply(mods);
    mods_start_scripts(mods);
    hd_textures_init(mods, g_settings.dump_textures);
    std::fflush(stdout);

    return start_game();
}
} // namespace

int import_progress_to_print(float progress, int last_printed)
{
    const int pct = int(progress * 100.f);
    return pct / 10 != last_printed / 10 ? pct : -1;
}

namespace {

// SDL's own lines and the ones written with SDL_Log (the dub player's, the menu's) join
// the program's log at the level of their priority.
void sdl_log_line(void*, int, SDL_LogPriority priority, const char* message)
{
    const LogLevel level = priority >= SDL_LOG_PRIORITY_ERROR ? LogLevel::kError
        : priority == SDL_LOG_PRIORITY_WARN                   ? LogLevel::kWarning
        : priority == SDL_LOG_PRIORITY_INFO                   ? LogLevel::kInfo
                                                              : LogLevel::kDebug;
    vorl_log(level, "%s\n", message);
}

} // namespace

int vorl_main(int argc, char** argv)
{
    // Named before the log opens, so the launcher can show where it will be.
    ZazE_SetTitle(kGameTitle);
    SDL_LogSetOutputFunction(sdl_log_line, nullptr);
    const CommandCheck command = command_check(argc, argv);
    switch (command.kind) {
    // The answers to --help and --version are what the command makes, for a reader or a script.
    case CommandKind::Help: std::fputs(command_help().c_str(), stdout); return 0;
    case CommandKind::Version: std::puts(command_version()); return 0;
    case CommandKind::Wrong: vorl_say(stderr, "vorl: %s\n%s", command.error.c_str(), command_usage()); return 2;
    case CommandKind::Run: break;
    }
    // A misspelt variable would otherwise change nothing without a word.
    const std::string unknown = env_unknown_lines(environ);
    if (!unknown.empty())
        vorl_say(stderr, "%s", unknown.c_str());
    std::string why;
    if (!data_dir_usable(why)) {
        vorl_say(stderr, "vorl: %s\n", why.c_str());
        return 1;
    }
    // Files found in the working directory are lost to a run started elsewhere.
    const std::string note = data_dir_note();
    if (!note.empty())
        vorl_say(stderr, "vorl: %s\n", note.c_str());
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "--make-subtitle-pack") == 0)
        return mode_make_subtitle_pack(argc, argv);
    if (std::strcmp(mode, "--selftest") == 0)
        return selftest_run();
    if (std::strcmp(mode, "--check-mods") == 0)
        return mode_mods(argc, argv, true);
    if (std::strcmp(mode, "--export-originals") == 0)
        return mode_mods(argc, argv, false);
    if (std::strcmp(mode, "--import") == 0)
        return mode_import(argc, argv);
    return normal_start(argc, argv);
}
