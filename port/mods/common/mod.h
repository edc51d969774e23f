#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_id.h"

// What the mods check makes of a file: used as it is, used with a note (or, for a texture,
// passed over with one), or not used for an error.
enum ModStatus : int32_t {
    kModOk = 0,
    kModNote = 1,
    kModError = 2,
};

// What a mod's file stands for. The folder it lies in decides; the check lists scripts,
// plugins and textures only when it has something to say of them.
enum class ModFileKind : uint8_t {
    ArchiveEntry, // an entry of a disc archive: `archive`, `entry`
    ProgramFile, // a picture, model or data block of the game program, named after a variable
    Media, // a movie or XA file of a disc
    Data, // a JSON data file
    Script,
    Plugin,
    Texture,
};

// One file of a mod that replaces something of the game or carries data.
struct ModFile {
    std::string path; // relative to the mod folder, '/' between components, as on disk
    ModFileKind kind = ModFileKind::Data;
    std::string archive; // an archive entry's archive, as the archive table spells it
    int32_t entry = -1; // an archive entry's number; -1 for the other kinds
    uint32_t address = 0; // a program file's console address, once the check found its variable
    ModStatus status = kModOk;
    std::string message; // one sentence for the user; empty while status is kModOk
};

// A file the mod system will not use although its name looks like code, with why.
struct ModNote {
    std::string path;
    std::string message;
};

// One mod folder as scanned. Every list of relative paths is in ascending byte order.
struct Mod {
    std::string folder; // the folder's name: the mod's identity in the load order
    std::string name; // mod.ini "name", else folder
    std::string author;
    std::string version;
    std::string description; // every "description" line, joined with '\n'
    uint8_t enabled = 1;
    std::vector<ModFile> files;
    std::vector<std::string> ignored; // unused files not on the quiet list
    std::vector<std::string> written; // files its scripts wrote (vorl.write_file), not ignored
    uint8_t has_main_lua = 0; // "main.lua" lies at the top and will run
    // The folder inside the mod's own that holds a main.lua, when the mod was unpacked one
    // folder too deep (nothing there runs); empty otherwise. The Mods lists mark it.
    std::string nested;
    std::vector<std::string> lua_files;
    std::vector<std::string> plugin_files; // the .so files the plugin loader will load
    std::vector<std::string> data_files; // everything under data/, paths from the mod top
    int32_t texture_count = 0; // PNG files under textures/, sub-folders included
    std::vector<std::string> texture_files; // those files, paths from the mod top
    int32_t problem_count = 0; // filled by the mods check
    int32_t note_count = 0; // filled by the mods check
    // Scripts and plugins that will not be loaded (a "Main.lua", a .dll, a .so in a
    // sub-folder of plugins), each with the sentence that says so.
    std::vector<ModNote> notes;
    // Links in the mod's folder that lead outside it, to a file or a folder: passed over,
    // and said so by the check and at the start.
    std::vector<std::string> links_out;
    // The mod's folder is itself a link (a mod author's copy kept elsewhere): it is used
    // as it is, and the check and the start say where it really lies.
    uint8_t folder_link = 0;
    std::string folder_target; // where the link leads, as written in it
    VorlFileId folder_id; // the folder the scan read, as the kernel knows it
};
