// Choice and loading of the text pack (subtitles) and the voice pack (dubs).
#include "port/program/hooks.h"
#include "base/log.h"
#include "base/data_file.h"

#include <unistd.h>

#include "port/host/data_dir.h"
#include "port/settings/settings.h"
#include "port/packs/pack_media.h"
#include "port/overlay/overlay.h"
#include "base/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

bool is_folder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pack folder: the variable when set (a folder, or the name of a pack in the data
// folder, as settings.ini names one), else the data folder's pack of that language. False
// when there is none to load: for "ja" (the game's own voices and no text) without the
// variable, why left empty; for a variable that names neither, or a language that would
// name a folder elsewhere, with why.
bool pack_folder(const char* variable, const char* subfolder, const char* lang, std::string* folder,
                 std::string& why)
{
    if (const char* env = env_text(variable)) {
        const std::string named = std::string(data_dir()) + subfolder + "/" + env;
        *folder = is_folder(env) ? env : *env && settings_lang_ok(env) && is_folder(named) ? named : "";
        if (folder->empty())
            why = std::string(variable) + " names no folder: " + env;
        return !folder->empty();
    }
    if (std::strcmp(lang, "ja") == 0)
        return false;
    if (!settings_lang_ok(lang)) {
        why = std::string("pack name \"") + lang + "\" refused: a pack's name has no /, \\ or ..";
        return false;
    }
    *folder = std::string(data_dir()) + subfolder + "/" + lang;
    return true;
}

// Says why no pack is loaded: a variable the player set, on standard error; a name from
// settings.ini, in the start's report.
void pack_folder_refused(const char* variable, const std::string& why)
{
    if (why.empty())
        return;
    vorl_say(env_text(variable) ? stderr : stdout, "[vorl] %s\n", why.c_str());
    std::fflush(stdout);
}

} // namespace

void subtitle_pack_apply(void)
{
    std::string folder, why;
    if (!pack_folder("VORL_SUBTITLE_PACK", "lang", g_settings.text_lang, &folder, why)) {
        pack_folder_refused("VORL_SUBTITLE_PACK", why);
        subtitles_free();
        host_set_subtitles_on(0);
        subtitle_set_font(nullptr);
        return;
    }
    const int tracks = subtitles_load(folder.c_str());
    host_set_subtitles_on(tracks > 0);
    vorl_say(stdout, "[vorl] subtitles: %s (%d track%s)\n", folder.c_str(), tracks, tracks == 1 ? "" : "s");
    std::fflush(stdout);
    // Beneath the pack's folder, as every file of a pack: a font.ttf leading out is none.
    const std::string font = folder + "/font.ttf";
    const int fd = vorl_open_data_file_in(folder.c_str(), font.c_str());
    if (fd >= 0) {
        ::close(fd);
        subtitle_set_font(font.c_str());
    } else {
        subtitle_set_font(nullptr);
    }
}

void dub_pack_apply(void)
{
    std::string folder, why;
    if (!pack_folder("VORL_DUB_PACK", "dub", g_settings.voice_lang, &folder, why)) {
        pack_folder_refused("VORL_DUB_PACK", why);
        dubs_load(nullptr);
        return;
    }
    dubs_load(folder.c_str());
    vorl_say(stdout, "[vorl] dubs: %s\n", folder.c_str());
    std::fflush(stdout);
}
