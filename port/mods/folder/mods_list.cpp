#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/common/text_case.h"

namespace fs = std::filesystem;

namespace {

bool is_mod_folder_name(const std::string& name)
{
    return !name.empty() && name[0] != '_' && name[0] != '.';
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A folder name with a line break or another control character would end the load
// order's line in settings.ini and start a setting of its own, and a '|' would split it
// in two mods: such a folder is passed over, and the notes say why. Empty for a name
// that may be a mod's.
std::string name_refusal(const std::string& name)
{
    if (std::any_of(name.begin(), name.end(), is_control))
        return "its name holds a control character";
    if (name.find('|') != std::string::npos)
        return "its name holds a '|', which separates mods in the load order";
    return {};
}

// The mod folders' names in byte order; a folder that can't be listed has none. With
// `refused`, the folders passed over go there with why, in byte order too: for their
// names, or for where they lead.
std::vector<std::string> mod_folder_names(const std::string& dir,
                                          std::vector<std::pair<std::string, std::string>>* refused = nullptr)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (!is_mod_folder_name(name) || !fs::is_directory(it->path(), type_ec))
            continue;
        const std::string why = name_refusal(name);
        if (why.empty())
            names.push_back(std::move(name));
        else if (refused)
            refused->emplace_back(std::move(name), why);
    }
    std::sort(names.begin(), names.end());
    const std::map<std::string, std::string> overlapping = mod_folders_overlapping(dir, names);
    for (const auto& [name, why] : overlapping) {
        if (refused)
            refused->emplace_back(name, why);
        names.erase(std::find(names.begin(), names.end(), name));
    }
    if (refused)
        std::sort(refused->begin(), refused->end());
    return names;
}

struct OrderPiece {
    std::string_view text; // as written
    std::string folder; // the name after the sign; empty for a piece of another form
    bool enabled;
};

// The pieces of a load-order text between its bars, untrimmed and empty ones left out:
// "+name" and "-name" name a folder, any other form names none.
std::vector<OrderPiece> order_pieces(std::string_view order)
{
    std::vector<OrderPiece> pieces;
    while (true) {
        const size_t bar = order.find('|');
        const std::string_view piece = order.substr(0, bar);
        if (piece.size() > 1 && (piece[0] == '+' || piece[0] == '-'))
            pieces.push_back({piece, std::string(piece.substr(1)), piece[0] == '+'});
        else if (!piece.empty())
            pieces.push_back({piece, "", false});
        if (bar == std::string_view::npos)
            break;
        order.remove_prefix(bar + 1);
    }
    return pieces;
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view trimmed(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Built in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + string chain here.
std::string in_quotes(std::string_view text)
{
    std::string quoted = "\"";
    quoted += text_shown(text);
    quoted += '"';
    return quoted;
}

// A file lying loose in the mods folder is no mod, whatever it holds: one that looks like
// a mod in the wrong place gets a sentence that says where it belongs.
std::string loose_file_note(const std::string& name)
{
    const std::string lower = str_lower(name);
    const std::string shown = "mods/" + text_shown(name);
    for (const char* archive : {".zip", ".7z", ".rar", ".tar", ".gz", ".tgz", ".xz", ".bz2"}) {
        if (ends_with(lower, archive))
            return shown + " is passed over: unpack it, so that the mod's own folder lies in the mods folder";
    }
    if (ends_with(lower, ".lua"))
        return shown + " is passed over: a script runs from a mod's folder, as mods/NAME/main.lua";
    return shown + " is passed over: only folders in the mods folder are mods";
}

constexpr const char* kPieceForm = "a piece is '+' (on) or '-' (off) and a mod folder's name, with no blank before "
                                   "the sign; blanks in the name are part of it";

// The folder a load-order name that names none was meant for: the same name in other
// letter case, else one a letter off; the folder is on, as the list takes it.
std::string near_folder_hint(std::string_view typed, const std::vector<std::string>& folders,
                             const std::set<std::string>& named)
{
    for (const std::string& folder : folders) {
        if (!named.count(folder) && str_lower(typed) == str_lower(folder))
            return "; the folder is " + in_quotes(folder) + ": names must match exactly, so it is on";
    }
    for (const std::string& folder : folders) {
        if (!named.count(folder) && typed.size() >= 3 && mod_edits_between(typed, folder) == 1)
            return "; did you mean " + in_quotes(folder) + "? It is on";
    }
    return {};
}

// Folders beside the mods folder whose names are a slip of its own ("Mods", "mod"): the
// mods put there are never looked at.
void note_near_mods_folders(std::vector<std::string>& notes)
{
    std::vector<std::string> near;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (name != "mods" && mod_edits_between(str_lower(name), "mods") <= 1 && it->is_directory(type_ec))
            near.push_back(name);
    }
    std::sort(near.begin(), near.end());
    for (const std::string& name : near)
        notes.push_back("the folder " + in_quotes(name) + " beside the mods folder is not looked at: mods go in " +
                        in_quotes(mods_dir_path() + "/"));
}

} // namespace

std::vector<std::string> mods_folder_notes(const char* order)
{
    const std::string dir = mods_dir_path();
    std::vector<std::string> notes;
    note_near_mods_folders(notes);
    std::vector<std::string> loose;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (is_mod_folder_name(name) && fs::is_regular_file(it->path(), type_ec) && !mod_file_ignored(name))
            loose.push_back(name);
    }
    std::sort(loose.begin(), loose.end());
    for (const std::string& name : loose)
        notes.push_back(loose_file_note(name));
    std::vector<std::pair<std::string, std::string>> refused;
    const std::vector<std::string> folders = mod_folder_names(dir, &refused);
    for (const auto& [name, why] : refused)
        notes.push_back("mod folder " + in_quotes(name) + " is passed over: " + why);

    // The pieces as the listing reads them: the notes name what it passes over, and what
    // that means for a mod the user meant to switch off.
    auto is_folder = [&](std::string_view name) {
        return std::binary_search(folders.begin(), folders.end(), std::string(name));
    };
    const std::vector<OrderPiece> pieces = order_pieces(order ? order : "");
    std::set<std::string> named;
    for (const OrderPiece& piece : pieces)
        if (is_folder(piece.folder))
            named.insert(piece.folder);
    std::set<std::string> seen;
    for (const OrderPiece& piece : pieces) {
        if (piece.folder.empty()) {
            std::string note = "load order: " + in_quotes(piece.text) + " is ignored (" + kPieceForm + ")";
            const std::string_view meant = trimmed(piece.text);
            if (meant.size() > 1 && meant[0] == '-') {
                const std::string_view off = trimmed(meant.substr(1));
                if (is_folder(off) && !named.count(std::string(off)))
                    note += ", so " + in_quotes(off) + " is not switched off: it is on";
            }
            notes.push_back(std::move(note));
        } else if (!is_folder(piece.folder)) {
            std::string note = "load order: " + in_quotes(piece.text) + " names no mod folder, and is dropped";
            note += near_folder_hint(trimmed(piece.folder), folders, named);
            notes.push_back(std::move(note));
        } else if (!seen.insert(piece.folder).second) {
            notes.push_back("load order: " + in_quotes(piece.text) + " is ignored: " + in_quotes(piece.folder) +
                            " is named earlier");
        }
    }
    return notes;
}

std::string mods_dir_path() { return std::string(data_dir()) + "mods"; }

std::string mods_dir()
{
    const std::string dir = mods_dir_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::vector<Mod> mods_list(const char* order)
{
    const std::string dir = mods_dir_path();
    const std::vector<std::string> folders = mod_folder_names(dir);
    std::set<std::string> taken;
    std::vector<Mod> mods;
    auto add = [&](const std::string& folder, bool enabled) {
        Mod mod = mod_scan((fs::path(dir) / folder).string());
        mod.enabled = enabled ? 1 : 0;
        mods.push_back(std::move(mod));
        taken.insert(folder);
    };
    // A folder named twice counts once, at its first place: applying or starting a mod
    // twice would double its effects.
    for (const OrderPiece& piece : order_pieces(order ? order : "")) {
        if (!taken.count(piece.folder) && std::binary_search(folders.begin(), folders.end(), piece.folder))
            add(piece.folder, piece.enabled);
    }
    for (const std::string& folder : folders) {
        if (!taken.count(folder))
            add(folder, true);
    }
    return mods;
}

std::string mods_order_string(const std::vector<Mod>& mods)
{
    std::string out;
    for (const Mod& mod : mods) {
        if (!out.empty())
            out += '|';
        out += mod.enabled ? '+' : '-';
        out += mod.folder;
    }
    return out;
}
