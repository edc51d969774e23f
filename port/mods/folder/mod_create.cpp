// New mod: an empty mod folder with a mod.ini that says where things go.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "port/mods/common/file_io.h"
#include "port/mods/folder/mods_folder.h"

namespace fs = std::filesystem;

namespace {

// A name the mods folder can hold as one mod: nothing that separates paths or that file
// managers refuse, and no leading '_' or '.', which would hide it from the mods list.
std::string clean_name(const std::string& typed)
{
    std::string name;
    for (char c : typed) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 || std::strchr("/\\:*?\"<>|", c))
            continue;
        name += c;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    const size_t first = name.find_first_not_of(" ._");
    return first == std::string::npos ? std::string() : name.substr(first);
}

std::string mod_ini_text(const std::string& name)
{
    return "; Shown in the launcher's Mods tab\n"
           "name = " +
        name +
        "\n"
        "author = \n"
        "version = 1.0\n"
        "description = \n"
        "\n"
        "; Replacement files go in folders named after the disc archive,\n"
        "; named after the entry: SITEA.BIN/0631.png, BIN.BIN/0020.txt.\n"
        "; Export originals (Mods tab) writes every entry to start from.\n";
}

} // namespace

bool mod_create(const std::string& typed, std::string& folder, std::string& why)
{
    const std::string name = clean_name(typed);
    if (name.empty()) {
        why = "enter a name";
        return false;
    }
    const fs::path path = fs::path(mods_dir()) / name;
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::none) {
        why = "a mod folder with that name already exists";
        return false;
    }
    const std::string ini = mod_ini_text(name);
    fs::create_directories(path, ec);
    if (ec || !file_write_all((path / "mod.ini").string(), ini.data(), ini.size())) {
        why = "can't create the folder";
        return false;
    }
    folder = name;
    return true;
}
