#include "port/host/data_dir.h"
#include "base/data_file.h"
#include "base/env.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Why the folder is the working directory, when it is; said once at start.
std::string& fallback_reason()
{
    static auto& reason = *new std::string;
    return reason;
}

} // namespace

std::string data_dir_choose(const char* env_value, const char* pref_path)
{
    if (env_value) {
        std::string dir = env_value;
        if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
            dir += '/';
        return dir;
    }
    if (pref_path && *pref_path)
        return pref_path;
    return "./";
}

namespace {

// The folder and where it came from, settled by the first look at the environment: the
// variable is read there only, so every later question about the folder agrees with it.
struct DataDirChoice {
    std::string dir;
    bool from_environment = false;
};

DataDirChoice data_dir_settle()
{
    const char* env = env_text("VORL_DATA_DIR");
    if (env) {
        if (!*env)
            fallback_reason() = "VORL_DATA_DIR is set but empty";
        return {data_dir_choose(env, nullptr), true};
    }
    char* pref = SDL_GetPrefPath("VorlNative", "vorl-native");
    if (!pref) {
        const char* home = env_text("HOME");
        fallback_reason() = home && *home
            ? "no per-user folder can be made under HOME " + std::string(home) + ": " + SDL_GetError() +
                "; set VORL_DATA_DIR to choose a folder"
            : std::string("HOME is not set, so there is no per-user folder; set VORL_DATA_DIR to choose one");
    }
    DataDirChoice chosen {data_dir_choose(nullptr, pref), false};
    SDL_free(pref);
    return chosen;
}

const DataDirChoice& data_dir_choice()
{
    // Never destroyed: worker threads (the pack jobs) may still ask while the program ends.
    static const DataDirChoice& choice = *new DataDirChoice(data_dir_settle());
    return choice;
}

} // namespace

const char* data_dir() { return data_dir_choice().dir.c_str(); }

std::string data_dir_shown()
{
    const std::string dir = data_dir();
    if (!dir.empty() && dir != "./")
        return dir;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return "./";
    std::string shown = cwd;
    if (shown.back() != '/')
        shown += '/';
    return shown;
}

std::string data_dir_note()
{
    data_dir();
    if (fallback_reason().empty())
        return {};
    return "the data folder is the working directory " + data_dir_shown() + " (" + fallback_reason() + ")";
}

bool data_dir_usable_at(const std::string& folder, bool from_environment, std::string& why)
{
    if (folder.empty())
        return true;
    const std::string where = from_environment ? " (VORL_DATA_DIR)" : "";
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder that can't be read would pass for one without discs or settings.
        if (::access(folder.c_str(), R_OK | X_OK) == 0)
            return true;
        why = "the data folder " + folder + where + " can't be used (" + std::strerror(errno) + ")";
        return false;
    }
    const int error = errno;
    if (error == EACCES) {
        why = "the data folder " + folder + where + " can't be used (" + std::strerror(error) + ")";
        return false;
    }
    if (!from_environment)
        return true;
    // The folder's own name, without the '/' added to it, tells whether a file sits there.
    std::string name = folder;
    if (name.back() == '/')
        name.pop_back();
    if (::stat(name.c_str(), &st) == 0)
        why = "the data folder " + name + where + " is a file, not a folder";
    else
        why = "the data folder " + name + "/" + where + " does not exist; make it (mkdir -p " + name +
            "/) or set VORL_DATA_DIR to a folder that does";
    return false;
}

bool data_dir_usable(std::string& why)
{
    const DataDirChoice& choice = data_dir_choice();
    return data_dir_usable_at(choice.dir, choice.from_environment, why);
}

int disc_image_path(const char* folder, int disc, char* buf, size_t size)
{
    if (!path_format(buf, size, "%sdisc%d.bin", folder, disc))
        return 0;
    FILE* f = vorl_fopen_data_file(buf);
    if (!f)
        return 0;
    std::fclose(f);
    return 1;
}
