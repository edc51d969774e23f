#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/common/mod.h"

// The mods folder: the data folder followed by "mods", without a trailing '/'. Created
// with its parents on every call (a failure shows later as an empty list).
std::string mods_dir();
// The same path, never created: for what only reads the mods (the check, the list).
std::string mods_dir_path();

// Scans one mod folder: its mod.ini and every file in it. Never fails: an unreadable
// mod.ini leaves the defaults, an unreadable folder gives a mod without files.
Mod mod_scan(const std::string& folder_path);

// The mods of the mods folder in the load order `order` ("+name|-name|..."; null reads as
// empty): the named ones first, in the text's order with its on/off flags, then every
// other mod folder in byte order, on. Folders whose names begin with "_" or "." or hold '|' are not
// mods; names in the text that match no folder are dropped.
std::vector<Mod> mods_list(const char* order);

// What the mods folder and the load order hold that no mod takes, one sentence each
// (names escaped for a terminal): files lying loose in the mods folder (an archive not
// unpacked, a script outside any mod), folders whose names can't stand in the load order
// (a control character, a '|'), pieces of the load order that are ignored, that
// name no mod folder or that name a mod again. The listing keeps its rules (unnamed mods
// are on); these say where that differs from what the text seems to ask.
std::vector<std::string> mods_folder_notes(const char* order);

// The load-order text of a list: "+folder" or "-folder" per mod, joined by '|'.
std::string mods_order_string(const std::vector<Mod>& mods);

// True for the files a mod may carry that are passed over without a word: mod.ini,
// readmes, licences, previews, *.md and the litter of file managers.
bool mod_file_ignored(std::string_view file_name);
// The name an ignored file of a mod was likely meant to have ("textures/a.png" for
// "texture/a.png", "SITEA.BIN/0631.png" for "SITEA/0631.png", "main.lua" for
// "main.lua.txt"); empty when none is near.
std::string mod_near_name(std::string_view path);

// The steps of mod_scan, for callers that already hold the text or the file list.
// mod_ini_apply reads mod.ini's text into name/author/version/description;
// mod_classify sorts the relative paths of a mod's files into its lists and files and
// marks duplicate replacements.
void mod_ini_apply(std::string_view text, Mod& mod);
void mod_classify(std::vector<std::string> paths, Mod& mod);

// The files (and the folders above them) a mod's scripts made in its folder with
// vorl.write_file, by the mod's folder name: the paths noted so far, relative to the mod
// folder; noting one the caller knows is not listed yet (kept in the data folder, never in
// the mod's); the list replaced by the given paths; and moving those among `ignored` into
// `written`.
std::set<std::string> mod_written_files(const std::string& folder);
void mod_written_file_note(const std::string& folder, const std::string& path);
void mod_written_files_replace(const std::string& folder, const std::set<std::string>& paths);
void mod_mark_written(Mod& mod);

// New mod: a folder in the mods folder named after `typed` cleaned for a file name (no
// / \ : * ? " < > | or control bytes; no trailing dots or blanks; no leading blanks,
// dots or underscores), holding a commented mod.ini. True with the folder's name in
// `folder`; false with one sentence in `message` ("enter a name", "a mod folder with
// that name already exists", "can't create the folder").
bool mod_create(const std::string& typed, std::string& folder, std::string& message);
