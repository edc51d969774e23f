#include "port/host/data_dir.h"
#include "base/data_file.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

const char* data_dir()
{
    // Never destroyed: worker threads (the pack jobs) may still ask while the program ends.
    static const std::string& dir = *new std::string([] {
        const char* env = std::getenv("VORL_DATA_DIR");
        if (env)
            return data_dir_choose(env, nullptr);
        char* pref = SDL_GetPrefPath("VorlNative", "vorl-native");
        std::string chosen = data_dir_choose(nullptr, pref);
        SDL_free(pref);
        return chosen;
    }());
    return dir.c_str();
}

std::string data_dir_problem()
{
    const char* env = std::getenv("VORL_DATA_DIR");
    if (!env || !*env)
        return {};
    std::string folder = data_dir();
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    // The folder's own name, without the '/' added to it, tells whether a file sits there.
    folder.pop_back();
    if (::stat(folder.c_str(), &st) == 0)
        return "the data folder " + folder + " (VORL_DATA_DIR) is a file, not a folder";
    return "the data folder " + folder + "/ (VORL_DATA_DIR) does not exist";
}

bool path_format(char* buf, size_t size, const char* fmt, ...)
{
    if (!buf || size == 0)
        return false;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return false;
    }
    return true;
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
