#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"

namespace fs = std::filesystem;

namespace {

bool is_mod_folder_name(const std::string& name)
{
    return !name.empty() && name[0] != '_' && name[0] != '.';
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A folder name with a line break or another control character would end the load
// order's line in settings.ini and start a setting of its own, and a '|' would split it
// in two mods: such a folder is passed over, with a line naming it (its control
// characters as escapes).
bool passed_over(const std::string& name)
{
    if (std::none_of(name.begin(), name.end(), is_control)) {
        if (name.find('|') == std::string::npos)
            return false;
        std::printf("vorl: mod folder \"%s\" passed over: its name holds a '|', which separates mods in the "
                    "load order\n",
                    name.c_str());
        return true;
    }
    std::string shown;
    for (char c : name) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
        shown += is_control(c) ? std::string(escape) : std::string(1, c);
    }
    std::printf("vorl: mod folder \"%s\" passed over: its name holds a control character\n", shown.c_str());
    return true;
}

// The mod folders' names in byte order; a folder that can't be listed has none.
std::vector<std::string> mod_folder_names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (is_mod_folder_name(name) && fs::is_directory(it->path(), type_ec) && !passed_over(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct OrderPiece {
    std::string folder;
    bool enabled;
};

// The pieces "+name" and "-name" of a load-order text, untrimmed; anything else is
// dropped.
std::vector<OrderPiece> order_pieces(std::string_view order)
{
    std::vector<OrderPiece> pieces;
    while (true) {
        const size_t bar = order.find('|');
        const std::string_view piece = order.substr(0, bar);
        if (piece.size() > 1 && (piece[0] == '+' || piece[0] == '-'))
            pieces.push_back({std::string(piece.substr(1)), piece[0] == '+'});
        if (bar == std::string_view::npos)
            break;
        order.remove_prefix(bar + 1);
    }
    return pieces;
}

} // namespace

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
