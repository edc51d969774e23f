/*
 * Sorts a mod's relative file paths into the lists of a Mod by folder, name and extension, without
 * opening a file. mod_classify takes the paths in sorted order and splits each into PathParts, and
 * the first rule in classify_one that fits decides where it goes. Once all paths are placed, later
 * passes over the filled lists mark files that replace the same thing and note a main.lua lying
 * one folder too deep. Separately, mod_near_name guesses which name a misspelt path was meant to
 * have.
 */
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/replace/archives.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/common/text_case.h"

namespace {

constexpr const char* kDuplicateMessage = "two files replace this entry; keep one";
constexpr const char* kMainLuaCaseMessage =
    "will not be loaded: the script that runs must be named main.lua, in lower case";
constexpr const char* kPluginMessage = "will not be loaded: plugins are .so files directly in the plugins folder";

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The pieces of one relative path that the rules look at.
struct PathParts {
    // This and the other views point into the caller's string, which must outlive the PathParts.
    std::string_view path; // P
    std::string lower; // L
    bool top = true; // no '/' in P
    std::string f; // first component, lower-cased
    std::string_view rest; // R: P after its first '/'
    std::string r; // R lower-cased
    std::string_view file_name;
    std::string ext; // after the file name's last '.', lower-cased; empty without one

    // "BIN.BIN/0020.txt" gives f "bin.bin", rest "0020.txt" and ext "txt".
    explicit PathParts(std::string_view p) : path(p), lower(str_lower(p))
    {
        const size_t slash = p.find('/');
        top = slash == std::string_view::npos;
        f = str_lower(p.substr(0, slash));
        rest = top ? std::string_view() : p.substr(slash + 1);
        r = str_lower(rest);
        const size_t last_slash = p.rfind('/');
        file_name = last_slash == std::string_view::npos ? p : p.substr(last_slash + 1);
        const size_t dot = file_name.rfind('.');
        if (dot != std::string_view::npos)
            ext = str_lower(file_name.substr(dot + 1));
    }
    // True when the path has exactly one '/', so the file lies directly in its first folder.
    bool rest_is_file() const { return !top && rest.find('/') == std::string_view::npos; }
};

// Rule 8: an archive entry file "<1 to 6 digits>...<.png|.tim|.bin|.txt|.wav>" directly
// in a folder named after the archive.
bool classify_archive_entry(const PathParts& p, Mod& mod)
{
    if (!p.rest_is_file())
        return false;
    const ArchiveInfo* archive = archive_find(p.f);
    if (!archive)
        return false;
    size_t digits = 0;
    while (digits < p.rest.size() && p.rest[digits] >= '0' && p.rest[digits] <= '9')
        ++digits;
    // The limit of six digits also keeps the number within what std::stoi can return as an int.
    if (digits < 1 || digits > 6 || p.rest.find('.') == std::string_view::npos)
        return false;
    static const char* const kEntryExtensions[] = {"png", "tim", "bin", "txt", "wav"};
    if (std::find(std::begin(kEntryExtensions), std::end(kEntryExtensions), p.ext) == std::end(kEntryExtensions))
        return false;
    ModFile file;
    file.path = p.path;
    file.kind = ModFileKind::ArchiveEntry;
    file.archive = archive->name;
    file.entry = std::stoi(std::string(p.rest.substr(0, digits)));
    // A number past the end still yields a file, marked as an error, so that it is reported and
    // not merely ignored. With 10 entries, 9 is the last good number.
    if (uint32_t(file.entry) >= archive->entry_count) {
        file.status = kModError;
        file.message = std::string(archive->name) + " has entries 0 to " + std::to_string(archive->entry_count - 1);
    }
    mod.files.push_back(std::move(file));
    return true;
}

void add_file(const PathParts& p, ModFileKind kind, Mod& mod)
{
    ModFile file;
    file.path = p.path;
    file.kind = kind;
    mod.files.push_back(std::move(file));
}

// Names that mod_file_ignored knows are dropped without a trace; others are listed in `ignored`.
void add_ignored(const PathParts& p, Mod& mod)
{
    if (!mod_file_ignored(p.file_name))
        mod.ignored.emplace_back(p.path);
}

// Only "main.lua" itself runs; on a case-sensitive file system "Main.lua" never would.
void classify_lua(const PathParts& p, Mod& mod)
{
    // A main.lua in a subfolder matches neither test and joins lua_files, where note_nested_main
    // looks for it.
    if (p.path == "main.lua") {
        mod.has_main_lua = 1;
    } else if (p.lower == "main.lua") {
        mod.notes.push_back({std::string(p.path), kMainLuaCaseMessage});
        return;
    }
    mod.lua_files.emplace_back(p.path);
}

// The plugin loader takes only "*.so" (exact case) directly in plugins/.
void classify_plugin(const PathParts& p, Mod& mod)
{
    // The size test asks for at least one character before ".so".
    if (p.rest_is_file() && p.rest.size() > 3 && ends_with(p.rest, ".so"))
        mod.plugin_files.emplace_back(p.path);
    else
        mod.notes.push_back({std::string(p.path), kPluginMessage});
}

// The order of the rules matters: Lua files are taken first, whatever folder they lie in, so a
// script under src or data is still listed as Lua.
void classify_one(const PathParts& p, Mod& mod)
{
    if (p.lower.size() > 4 && ends_with(p.lower, ".lua")) {
        classify_lua(p, mod);
        return;
    }
    if (p.top) {
        add_ignored(p, mod);
        return;
    }
    // Files under src are left out of every list, even `ignored`.
    if (p.f == "src")
        return;
    if ((p.f == "movie" || p.f == "movie2" || p.f == "xa") && p.rest_is_file() && p.r.size() > 4 &&
        (ends_with(p.r, ".str") || ends_with(p.r, ".xa"))) {
        add_file(p, ModFileKind::Media, mod);
        return;
    }
    if (p.f == "program" && p.rest_is_file()) {
        add_file(p, ModFileKind::ProgramFile, mod);
        return;
    }
    if (p.f == "textures") {
        if (p.ext == "png") {
            ++mod.texture_count;
            mod.texture_files.emplace_back(p.path);
        } else
            add_ignored(p, mod);
        return;
    }
    if (p.f == "plugins") {
        // `ext` is lower-cased, so "a.SO" and "a.dll" get here too and earn a note from
        // classify_plugin instead of passing as ignored files.
        if (p.ext == "so" || p.ext == "dll" || p.ext == "dylib")
            classify_plugin(p, mod);
        else
            add_ignored(p, mod);
        return;
    }
    // Any file at any depth counts, whatever its extension, and it goes into both data_files and
    // files.
    if (p.f == "data") {
        mod.data_files.emplace_back(p.path);
        add_file(p, ModFileKind::Data, mod);
        return;
    }
    if (!classify_archive_entry(p, mod))
        add_ignored(p, mod);
}

// What two files must share to replace the same thing; empty for files that never pair.
std::string duplicate_key(const ModFile& f)
{
    switch (f.kind) {
    case ModFileKind::ArchiveEntry:
        // The key uses the parsed number, so "20.png" and "0020.txt" in one archive's folder
        // collide.
        return "entry\n" + f.archive + '\n' + std::to_string(f.entry);
    case ModFileKind::ProgramFile:
        // The extension is cut off, so program/a.bin and program/a.txt collide; letter case still
        // tells names apart.
        return "program\n" + f.path.substr(0, f.path.rfind('.'));
    case ModFileKind::Media:
        // Upper-casing makes names that differ only in case collide, but the extension still
        // counts.
        return "media\n" + str_upper(f.path);
    default:
        return {};
    }
}

// A mod unpacked into a folder of its own name inside its folder: its main.lua lies one
// folder down, where nothing runs it.
void note_nested_main(Mod& mod)
{
    if (mod.has_main_lua)
        return;
    for (const std::string& path : mod.lua_files) {
        const size_t slash = path.find('/');
        // The comparison starts at the first '/', so "Foo/main.lua" matches and "a/b/main.lua"
        // does not.
        if (slash == std::string::npos || path.compare(slash, std::string::npos, "/main.lua") != 0)
            continue;
        const std::string inner = path.substr(0, slash);
        // The first match in path order is kept as `nested`, though each match gets its own note.
        if (mod.nested.empty())
            mod.nested = inner;
        mod.notes.push_back({path, "the mod lies one folder too deep: move what is in " + inner +
                                       "/ up into the mod's own folder, so that main.lua runs"});
    }
}

// The folder meant by a first component that names none: a slip of a letter or two, or
// an archive's name without its ".BIN".
std::string near_folder(const std::string& lower)
{
    static const char* const kFolders[] = {"textures", "plugins", "program", "movie", "movie2", "data", "xa", "src"};
    // A folder that is already right needs no suggestion.
    if (archive_find(lower) || std::find(std::begin(kFolders), std::end(kFolders), lower) != std::end(kFolders))
        return {};
    for (const ArchiveInfo& a : kArchives) {
        const std::string name = str_lower(a.name);
        if (lower + ".bin" == name)
            return a.name;
        // Very short names are skipped, since one edit can turn them into something unrelated.
        if (lower.size() >= 5 && mod_edits_between(lower, name) == 1)
            return a.name;
    }
    for (const char* folder : kFolders) {
        // Longer names may be further off: "texture" has 7 letters and may differ by 2, while
        // "date" has 4 and may differ by 1, which is enough to reach "data".
        if (lower.size() >= 4 && mod_edits_between(lower, folder) <= (lower.size() > 5 ? 2u : 1u))
            return folder;
    }
    return {};
}

void mark_duplicates(Mod& mod)
{
    std::map<std::string, std::vector<size_t>> by_key;
    for (size_t i = 0; i < mod.files.size(); ++i) {
        std::string key = duplicate_key(mod.files[i]);
        if (!key.empty())
            by_key[std::move(key)].push_back(i);
    }
    for (const auto& [key, indices] : by_key) {
        if (indices.size() < 2)
            continue;
        // All files of the group are marked, not just the later ones, and the message replaces one
        // set earlier, such as an entry out of range.
        for (size_t i : indices) {
            mod.files[i].status = kModError;
            mod.files[i].message = kDuplicateMessage;
        }
    }
}

} // namespace

bool mod_file_ignored(std::string_view file_name)
{
    const std::string n = str_lower(file_name);
    static const char* const kQuietNames[] = {"mod.ini", ".ds_store", "thumbs.db", "desktop.ini"};
    for (const char* q : kQuietNames) {
        if (n == q)
            return true;
    }
    for (const char* prefix : {"readme", "license", "preview"}) {
        // rfind with position 0 tests only the start, so "readme_old.txt" counts as well.
        if (n.rfind(prefix, 0) == 0)
            return true;
    }
    return n.size() > 3 && ends_with(n, ".md");
}

void mod_classify(std::vector<std::string> paths, Mod& mod)
{
    // Sorting makes the order of the lists and notes independent of the order the paths came in.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths)
        classify_one(PathParts(path), mod);
    // Both passes need the complete lists, so they run after the loop.
    mark_duplicates(mod);
    note_nested_main(mod);
}

std::string mod_near_name(std::string_view path)
{
    const PathParts p(path);
    if (p.top) {
        // A name some editor gave a second extension ("main.lua.txt").
        for (const char* meant : {"main.lua", "mod.ini"}) {
            const std::string m = meant;
            // Something must follow the second dot: "main.lua.txt" gives "main.lua", but
            // "main.lua." gives nothing.
            if (p.lower.size() > m.size() + 1 && p.lower.compare(0, m.size() + 1, m + ".") == 0)
                return m;
        }
        return {};
    }
    const std::string folder = near_folder(p.f);
    // Only the folder is corrected: "texture/A.png" becomes "textures/A.png".
    return folder.empty() ? std::string() : folder + "/" + std::string(p.rest);
}

// Edits (one letter added, dropped or changed) that turn a into b, up to 3.
size_t mod_edits_between(std::string_view a, std::string_view b)
{
    // One row of the edit distance table is kept: after round i, row[j] is the number of edits
    // from the first i letters of a to the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // Before the assignment row[j] is still the previous round's value, while row[j - 1]
            // is already this round's. `diagonal` holds the previous round's row[j - 1], which
            // would otherwise be overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    // near_folder accepts at most 2, so 3 simply means too far apart.
    return std::min<size_t>(row[b.size()], 3);
}
