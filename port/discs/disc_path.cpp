#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"

#include "base/data_file.h"
#include "console/cd/cd_cue_sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <utility>

namespace {

// A cue sheet of a two-disc game is a few hundred bytes.
constexpr size_t kCueSheetMaxSize = 1 << 20;

bool fail(std::string& why, std::string text)
{
    why = std::move(text);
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

bool disc_path_resolve(const char* chosen, char* out, size_t out_size, std::string& why)
{
    const size_t len = chosen ? std::strlen(chosen) : 0;
    if (len <= 3 || chosen[len - 4] != '.')
        return fail(why, "Choose the disc's .cue (or .bin) file");
    const char* ext = chosen + len - 3;

    if (strcasecmp(ext, "bin") == 0 || strcasecmp(ext, "img") == 0) {
        if (!path_format(out, out_size, "%s", chosen))
            return fail(why, "The disc image's path is too long");
        return true;
    }
    if (strcasecmp(ext, "chd") == 0)
        return fail(why,
                    "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue");
    if (strcasecmp(ext, "iso") == 0)
        return fail(why,
                    "An ISO image holds only 2048 bytes of each sector, without the movies' and voices' raw "
                    "sectors. Dump the disc again in Redump format (BIN/CUE).");
    if (strcasecmp(ext, "cue") != 0)
        return fail(why, "Choose the disc's .cue (or .bin) file");

    std::string sheet;
    const VorlDataFileStatus status = vorl_read_data_file(chosen, kCueSheetMaxSize, &sheet);
    if (status == kDataFileMissing)
        return fail(why, "Can't open the .cue file: no such file");
    if (status != kDataFileRead)
        return fail(why, "Can't open the .cue file: it is " + vorl_data_file_problem(status, kCueSheetMaxSize));
    // Only the first image is used: one image per disc.
    CdCue cue;
    if (!cd_cue_parse(sheet, &cue))
        return fail(why, "The .cue file lists no track");
    const std::string_view name = cue.file;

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
        return true;
    if (found == Beside::TooLong)
        return fail(why, "The image path in the .cue file is too long");
    // A relative path into another folder is left to the open, which names what is missing.
    if (name.find('/') != std::string_view::npos) {
        path_format(out, out_size, "%s%.*s", folder.c_str(), int(name.size()), name.data());
        return true;
    }
    const std::string shown = folder.empty() ? "./" : folder;
    return fail(why, "The .cue file names " + std::string(name) + ", which isn't in its folder " + shown);
}
