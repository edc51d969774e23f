#include "port/host/data_dir.h"
#include "port/host/disc_import.h"

#include "base/data_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// A cue sheet of a two-disc game is a few hundred bytes.
constexpr size_t kCueSheetMaxSize = 1 << 20;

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

    std::string sheet;
    if (vorl_read_data_file(chosen, kCueSheetMaxSize, &sheet) != kDataFileRead)
        return fail(msg, msg_size, "Can't open the .cue file");
    // The first FILE line with a quoted name; a NUL ends the line it is on.
    std::string_view name;
    bool found = false;
    for (std::string_view rest = sheet; !rest.empty() && !found;) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line = line.substr(0, line.find('\0'));
        if (line.substr(0, 4) != "FILE")
            continue;
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        found = first != std::string_view::npos && last != first;
        if (found)
            name = line.substr(first + 1, last - first - 1);
    }
    if (!found)
        return fail(msg, msg_size, "The .cue file lists no track");

    // The image sits next to the sheet: the sheet's folder, then the quoted name.
    const char* slash = std::strrchr(chosen, '/');
    const int folder_len = slash ? int(slash - chosen + 1) : 0;
    if (!path_format(out, out_size, "%.*s%.*s", folder_len, chosen, int(name.size()), name.data()))
        return fail(msg, msg_size, "The image path in the .cue file is too long");
    return 0;
}
