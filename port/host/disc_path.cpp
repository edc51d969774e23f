#include "port/host/data_dir.h"
#include "port/host/disc_import.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

int fail(char* msg, size_t msg_size, const char* text)
{
    if (msg && msg_size > 0)
        std::snprintf(msg, msg_size, "%s", text);
    return -1;
}

} // namespace

int disc_path_resolve(const char* chosen, char* out, size_t out_size, char* msg, size_t msg_size)
{
    const size_t len = chosen ? std::strlen(chosen) : 0;
    if (len <= 3 || chosen[len - 4] != '.')
        return fail(msg, msg_size, "Choose the disc's .cue (or .bin) file");
    const char* ext = chosen + len - 3;

    if (strcasecmp(ext, "bin") == 0 || strcasecmp(ext, "img") == 0) {
        if (!path_format(out, out_size, "%s", chosen))
            return fail(msg, msg_size, "The disc image's path is too long");
        return 0;
    }
    if (strcasecmp(ext, "chd") == 0)
        return fail(msg, msg_size,
                    "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue");
    if (strcasecmp(ext, "cue") != 0)
        return fail(msg, msg_size, "Choose the disc's .cue (or .bin) file");

    FILE* f = std::fopen(chosen, "r");
    if (!f)
        return fail(msg, msg_size, "Can't open the .cue file");
    char line[1024];
    const char* first = nullptr;
    const char* last = nullptr;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "FILE", 4) != 0)
            continue;
        first = std::strchr(line, '"');
        last = std::strrchr(line, '"');
        if (first && last != first)
            break;
        first = nullptr;
    }
    std::fclose(f);
    if (!first)
        return fail(msg, msg_size, "The .cue file lists no track");

    // The image sits next to the sheet: the sheet's folder, then the quoted name.
    const char* slash = std::strrchr(chosen, '/');
    const int folder_len = slash ? int(slash - chosen + 1) : 0;
    const int name_len = int(last - first - 1);
    if (!path_format(out, out_size, "%.*s%.*s", folder_len, chosen, name_len, first + 1))
        return fail(msg, msg_size, "The image path in the .cue file is too long");
    return 0;
}
