#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_id.h"
#include "port/mods/common/mod.h"
#include "port/mods/mods.h"

// The mods folder (mods_dir) as a path, never created: for what only reads the mods (the
// check, the list).
std::string mods_dir_path();

// Of the mod folders `names` in the mods folder `dir`, those that lead into another's, are
// another's again, or hold another's, the mods folder or mods_data (by the kernel's
// identity of the folders, whatever links led there), each with why. Of a real folder and
// a link leading to it or into it, the link is the one named.
std::map<std::string, std::string> mod_folders_overlapping(const std::string& dir,
                                                           const std::vector<std::string>& names);

// Edits (one letter added, dropped or changed) that turn a into b, counted up to 3: how
// near a name the user typed lies to one that exists.
size_t mod_edits_between(std::string_view a, std::string_view b);

// The most files and folders a mod's scan walks: a folder with more (a link to a system
// folder, an archive of a million empty files) is not one mod's, and none of its files
// is used; a note names where the walk stopped.
inline constexpr size_t kModMaxEntries = 100000;

// Scans one mod folder: its mod.ini and every file in it (within kModMaxEntries). Never
// fails: an unreadable mod.ini leaves the defaults, an unreadable folder gives a mod
// without files.
Mod mod_scan(const std::string& folder_path);

// True for the files a mod may carry that are passed over without a word: mod.ini,
// readmes, licences, previews, *.md and the litter of file managers.
bool mod_file_ignored(std::string_view file_name);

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
// What a mod may keep on the disk unless told otherwise, in whole blocks: every path of
// the list took at least a block of it when it was made, so the list is never longer than
// `quota_bytes` allows (a list past that is none).
constexpr uint64_t kModDiskBytes = uint64_t {64} << 20;
constexpr uint64_t kModDiskBlock = 4096;
std::set<std::string> mod_written_files(const std::string& folder, uint64_t quota_bytes = kModDiskBytes);
void mod_written_file_note(const std::string& folder, const std::string& path);
void mod_written_files_replace(const std::string& folder, const std::set<std::string>& paths);
void mod_mark_written(Mod& mod, int dir);

// The identities (base/file_id.h) of every file and folder a mod's scripts made, in its
// folder (vorl.write_file) or its save area (vorl.save), kept in the data folder under
// the mod's folder name from before the file has its name until it is replaced: nothing
// a script made ever loads as a plugin, wherever it was moved or linked since. Reading
// one mod's record or all of them is false, why naming the record, when one is
// there that can't be read: nothing can be told apart then. A note is false when it
// could not be kept (the file is then not to be made); a replace rewrites the record
// whole.
bool mod_made_ids_read(const std::string& folder, std::vector<VorlFileId>* out, std::string& why);
bool mod_made_id_note(const std::string& folder, const VorlFileId& id);
bool mod_made_ids_replace(const std::string& folder, const std::vector<VorlFileId>& ids);
bool mod_made_ids_all(std::vector<VorlFileId>* out, std::string& why);
