#include "port/host/data_dir.h"
#include "port/host/disc_import.h"

#include "base/data_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace {

// A cue sheet of a two-disc game is a few hundred bytes.
constexpr size_t kCueSheetMaxSize = 1 << 20;

int fail(char* msg, size_t msg_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int fail(char* msg, size_t msg_size, const char* fmt, ...)
{
    if (msg && msg_size > 0) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(msg, msg_size, fmt, args);
        va_end(args);
    }
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_front(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The image name of a FILE line, whatever the keyword's case and the line's indent; a
// name without blanks needs no quotes. False for any other line.
bool file_line_name(std::string_view line, std::string_view* name)
{
    line = trim_front(line);
    if (line.size() < 5 || strncasecmp(line.data(), "FILE", 4) != 0 || !is_blank(line[4]))
        return false;
    line = trim_front(line.substr(5));
    if (!line.empty() && line.front() == '"') {
        const size_t last = line.rfind('"');
        if (last == 0)
            return false;
        *name = line.substr(1, last - 1);
        return true;
    }
    size_t end = 0;
    while (end < line.size() && !is_blank(line[end]) && line[end] != '\r')
        ++end;
    *name = line.substr(0, end);
    return end > 0;
}

// The first FILE line's name: only one image per disc is used.
bool first_file_name(std::string_view sheet, std::string_view* name)
{
    // A byte-order mark from a Windows editor stands before the first keyword.
    if (sheet.substr(0, 3) == "\xEF\xBB\xBF")
        sheet.remove_prefix(3);
    for (std::string_view rest = sheet; !rest.empty();) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // A NUL ends the line it is on.
        line = line.substr(0, line.find('\0'));
        if (file_line_name(line, name))
            return true;
    }
    return false;
}

// The entry of the folder whose name matches in another case: sheets made on systems
// that ignore case often name "DISC1.BIN" for a file saved as "disc1.bin". Empty when
// none, or more than one, matches.
std::string other_case_entry(const std::string& folder, std::string_view name)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    int matches = 0;
    const std::string wanted(name);
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, wanted.c_str()) == 0) {
            found = entry->d_name;
            ++matches;
        }
    }
    closedir(dir);
    return matches == 1 ? found : std::string();
}

enum class Beside { Found, Missing, TooLong };

// The image of that name in the sheet's folder, into out: the name as written, else the one
// entry that matches it in another case. A name with a '/' in it is looked for as written only.
Beside find_beside(const std::string& folder, std::string_view name, char* out, size_t out_size)
{
    if (!path_format(out, out_size, "%s%.*s", folder.c_str(), int(name.size()), name.data()))
        return Beside::TooLong;
    struct stat st {};
    if (::stat(out, &st) == 0 || errno != ENOENT)
        return Beside::Found;
    if (name.find('/') != std::string_view::npos)
        return Beside::Missing;
    const std::string other = other_case_entry(folder, name);
    if (other.empty())
        return Beside::Missing;
    if (!path_format(out, out_size, "%s%s", folder.c_str(), other.c_str()))
        return Beside::TooLong;
    return Beside::Found;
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
    if (strcasecmp(ext, "iso") == 0)
        return fail(msg, msg_size,
                    "An ISO image holds only 2048 bytes of each sector, without the movies' and voices' raw "
                    "sectors. Dump the disc again in Redump format (BIN/CUE).");
    if (strcasecmp(ext, "cue") != 0)
        return fail(msg, msg_size, "Choose the disc's .cue (or .bin) file");

    std::string sheet;
    const VorlDataFileStatus status = vorl_read_data_file(chosen, kCueSheetMaxSize, &sheet);
    if (status == kDataFileMissing)
        return fail(msg, msg_size, "Can't open the .cue file: no such file");
    if (status != kDataFileRead)
        return fail(msg, msg_size, "Can't open the .cue file: it is %s",
                    vorl_data_file_problem(status, kCueSheetMaxSize).c_str());
    std::string_view name;
    if (!first_file_name(sheet, &name))
        return fail(msg, msg_size, "The .cue file lists no track");

    // The image sits next to the sheet: the sheet's folder, then the name.
    const char* slash = std::strrchr(chosen, '/');
    const std::string folder(chosen, slash ? size_t(slash - chosen + 1) : 0);
    Beside found = find_beside(folder, name, out, out_size);
    // A sheet written on another machine may name where the image lay there
    // ("C:\Rips\disc1.bin"); the copy beside the sheet is the one meant.
    const size_t cut = name.find_last_of("/\\");
    if (found == Beside::Missing && cut != std::string_view::npos && cut + 1 < name.size())
        found = find_beside(folder, name.substr(cut + 1), out, out_size);
    if (found == Beside::Found)
        return 0;
    if (found == Beside::TooLong)
        return fail(msg, msg_size, "The image path in the .cue file is too long");
    // A relative path into another folder is left to the open, which names what is missing.
    if (name.find('/') != std::string_view::npos) {
        path_format(out, out_size, "%s%.*s", folder.c_str(), int(name.size()), name.data());
        return 0;
    }
    const std::string shown = folder.empty() ? "./" : folder;
    return fail(msg, msg_size, "The .cue file names %.*s, which isn't in its folder %s", int(name.size()),
                name.data(), shown.c_str());
}
