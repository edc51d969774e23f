/*
 * Turns the command line into one run and its exit code. vorl_main picks a mode from the first
 * argument; the tool modes do one job and end, while a normal start goes from settings and
 * launcher to loading the game executable, translating its pointers and applying mods, in that
 * order. The disc paths are shared through g_discs, which find_discs must fill before they are
 * read.
 */
#include "port/host/program.h"

#include "port/host/data_dir.h"
#include "port/host/disc_import.h"
#include "port/host/exe_loader.h"
#include "port/host/selftest.h"
#include "port/host/settings.h"
#include "port/launcher/launcher.h"
#include "port/mods/mods.h"
#include "game/registry/variable_registry.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kOtherPathSize = 1100;
const char kImportFirst[] = "import your discs first (vorl --import disc1.cue disc2.cue)\n";

// Both disc images of the data folder; a disc counts as imported when its image opens.
// Kept for the whole run: later start-up steps hand these paths on.
struct DiscPaths {
    char disc1[kDiscPathSize] = {};
    char disc2[kDiscPathSize] = {};
    bool has1 = false;
    bool has2 = false;
    // Null tells the callee there is no second disc, where disc2 itself would be an empty or
    // unusable path.
    const char* disc2_or_null() const { return has2 ? disc2 : nullptr; }
};

DiscPaths g_discs;

// An environment value read as a decimal integer when the variable is set (not clamped).
int env_int(const char* name, int fallback)
{
    // A set variable wins even when it holds no number: "12x" gives 12, and "yes" or an empty
    // value gives 0, not the fallback.
    const char* v = std::getenv(name);
    return v ? int(std::strtol(v, nullptr, 10)) : fallback;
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
    // Found discs are packed to the front: with only disc 2 imported, list[0] is disc 2 and count
    // is 1.
    const char* list[2];
    int count = 0;
    if (g_discs.has1)
        list[count++] = g_discs.disc1;
    if (g_discs.has2)
        list[count++] = g_discs.disc2;
    if (count == 0) {
        std::fputs(kImportFirst, stderr);
        SDL_Quit();
        return 1;
    }
    char folder[kOtherPathSize];
    // argv[2] exists because vorl_main enters this mode only with argc above 2. A path that
    // doesn't fit is refused, so no pack is written under a cut name.
    if (!path_format(folder, sizeof folder, "%slang/%s", data_dir(), argv[2])) {
        std::fprintf(stderr, "vorl: the pack folder's path is too long\n");
        SDL_Quit();
        return 1;
    }
    const char* label = argc > 3 ? argv[3] : argv[2];
    const int made = subtitle_pack_make(list, count, folder, label);
    std::printf("%d subtitle templates in %s\n", made, folder);
    SDL_Quit();
    // A pack without a single template counts as a failure.
    return made < 1 ? 1 : 0;
}

int mode_mods(int argc, char** argv, bool check)
{
    char message[256] = {};
    // This mode doesn't start SDL video, so settings_load leaves the window size unfitted; only
    // the mods list is used here.
    Settings settings;
    settings_load(&settings);
    find_discs();
    if (!g_discs.has1) {
        std::fputs(kImportFirst, stderr);
        return 1;
    }
    if (check)
        return mods_check_report(settings.mods, g_discs.disc1, g_discs.disc2_or_null());

    char folder[kOtherPathSize];
    // An empty folder argument counts as none given and selects mods/_originals in the data
    // folder. argc is tested first, since argv[2] may be null.
    const bool fits = argc > 2 && argv[2][0]
                          ? path_format(folder, sizeof folder, "%s", argv[2])
                          : path_format(folder, sizeof folder, "%smods/_originals", data_dir());
    if (!fits) {
        std::fprintf(stderr, "vorl: the export folder's path is too long\n");
        return 1;
    }
    const int written = export_originals(g_discs.disc1, g_discs.disc2_or_null(), folder, nullptr,
                                         message, sizeof message);
    std::printf("%s: %s\n", folder, message);
    return written < 1 ? 1 : 0;
}

int mode_import(int argc, char** argv)
{
    SDL_Init(SDL_INIT_EVENTS);
    // One job serves the files in turn: the loop below waits until state leaves 1 before the next
    // start uses it again. Static storage keeps it alive past this function.
    static ImportJob job;
    for (int i = 2; i < argc; ++i) {
        const char* path = argv[i];
        disc_import_start(&job, path, data_dir());
        int last = -1;
        int state;
        // Acquire order makes what was written before a matching release store of state visible
        // when message and sha1 are read below. The progress is only shown, so a relaxed load will
        // do.
        while ((state = job.state.load(std::memory_order_acquire)) == 1) {
            const int pct = import_progress_to_print(job.progress.load(std::memory_order_relaxed), last);
            if (pct >= 0) {
                std::printf("  %s: %d%%\n", path, pct);
                std::fflush(stdout);
                last = pct;
            }
            SDL_Delay(100);
        }
        std::printf("%s\n", job.message);
        // State 3 is a failure and ends the run: later files on the command line aren't started,
        // while those already imported stay.
        if (state == 3) {
            std::fflush(stdout);
            SDL_Quit();
            return 1;
        }
        std::printf("  sha1 %s\n", job.sha1);
        std::fflush(stdout);
    }
    SDL_Quit();
    return 0;
}

int normal_start(int argc, char** argv)
{
    // Video is started before settings_load, which can fit the saved window size to the desktop
    // only then.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    Settings local;
    settings_load(&local);
    const bool play = argc > 1 && std::strcmp(argv[1], "--play") == 0;
    // With --play the launcher is never entered. Otherwise a result of 0 means leaving without
    // playing, which is still a successful exit.
    if (!play && launcher_run(&local) == 0) {
        SDL_Quit();
        return 0;
    }

    // Looked up after the launcher returns, so the paths match the data folder as it is then.
    find_discs();
    std::printf("data dir: %s\ndisc 1: %s\ndisc 2: %s\n", data_dir(),
                g_discs.has1 ? g_discs.disc1 : "(missing)", g_discs.has2 ? g_discs.disc2 : "(missing)");
    std::printf("display: %s %dx%d, render scale %dx; text %s, voices %s\n",
                local.fullscreen ? "fullscreen" : "windowed", local.width, local.height,
                local.render_scale, local.text_lang, local.voice_lang);
    std::fflush(stdout);
    if (!g_discs.has1) {
        std::fputs("vorl: import disc 1 first\n", stderr);
        SDL_Quit();
        return 1;
    }
    // The console layer initialises SDL again with the game window.
    SDL_Quit();
    // Published only once the start goes ahead; leaving through the launcher or lacking disc 1
    // keeps g_settings untouched.
    g_settings = local;

    char message[256] = {};
    if (game_exe_load(g_discs.disc1, message, sizeof message) != 0) {
        std::fprintf(stderr, "vorl: %s\n", message);
        return 1;
    }
    const int outside = arena_translate_pointers();
    // Pointers outside RAM are counted and reported, but don't stop the start.
    if (outside != 0)
        std::fprintf(stderr, "vorl: %d pointer words outside PS1 RAM\n", outside);

    // Points into g_settings, not into the local record, so the text outlives this function.
    const char* mods = g_settings.mods;
    mods_apply(mods, g_discs.disc1, g_discs.disc2_or_null());
    data_files_apply(mods);
    mods_start_scripts(mods);
    hd_textures_init(mods, env_int("VORL_DUMP_TEXTURES", g_settings.dump_textures));
    std::fflush(stdout);

    // The console layer, the host hooks and the game's own code come next; until this
    // build has them the start ends here.
    std::fputs("vorl: the game program is loaded, but this build can't run the game yet "
               "(no console layer or game code)\n",
               stderr);
    return 1;
}

} // namespace

int import_progress_to_print(float progress, int last_printed)
{
    // Prints once per band of ten: after 12, a progress of 0.19 gives nothing and 0.2 gives 20. A
    // last value of -1 falls in the first band, as -1 / 10 is 0, so the first line comes from 10
    // on.
    const int pct = int(progress * 100.f);
    return pct / 10 != last_printed / 10 ? pct : -1;
}

int vorl_main(int argc, char** argv)
{
    // With no argument the mode is an empty string that matches nothing. Whatever matches no mode,
    // --play included, reaches normal_start.
    const char* mode = argc > 1 ? argv[1] : "";
    if (argc > 2 && std::strcmp(mode, "--make-subtitle-pack") == 0)
        return mode_make_subtitle_pack(argc, argv);
    if (std::strcmp(mode, "--selftest") == 0)
        return selftest_run();
    if (std::strcmp(mode, "--check-mods") == 0)
        return mode_mods(argc, argv, true);
    if (std::strcmp(mode, "--export-originals") == 0)
        return mode_mods(argc, argv, false);
    if (argc > 2 && std::strcmp(mode, "--import") == 0)
        return mode_import(argc, argv);
    return normal_start(argc, argv);
}
