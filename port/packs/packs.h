// port/packs: text and voice packs, subtitles (SRT, ASS/SSA, tracks, template kit), the
// media index and dubs (Ogg pages, stream, player).
#pragma once

// Text packs (fan subtitles, optionally a font) in the data folder's "lang" folder and
// voice packs (dubbed voices) in its "dub" folder: one folder per pack, named by the pack
// id. The game's own voices without subtitles are the built-in entry "ja", which has no
// folder; a folder named "ja", or one whose name begins with '.', is never a pack.

#include "port/settings/pack_info.h"

#include <cstdint>
#include <string>
#include <vector>

// The built-in entry first, then the pack folders of `kind` ("lang" or "dub") in byte
// order of their names. Symbolic links to folders count; a missing kind folder gives the
// built-in entry alone.
std::vector<PackInfo> packs_scan(const char* kind, const char* builtin_label);

// The text-pack folder: the data folder followed by "lang", without a final '/'.
std::string lang_dir();

// Writes folder/pack.txt as "name = NAME" and a comment line, replacing any old one
// only once the new one is written whole. False when it can't be written (a folder or a
// link in its place, a full disk): the old one then stays.
bool pack_txt_write(const std::string& folder, const std::string& name, const std::string& comment);
// The text pack_txt_write writes.
std::string pack_txt_text(const std::string& name, const std::string& comment);

// The largest file a pack keeps (a font for a large script included); a downloaded pack's
// larger files are removed before it is installed.
inline constexpr uintmax_t kPackFileMaxSize = uintmax_t(64) << 20;

// Whether `id` can name a pack's folder: one plain folder name, neither hidden nor "ja",
// without '/', '\\' or control characters, so joined to lang/ or dub/ it stays inside.
bool pack_id_plain(const std::string& id);

// The label a pack.txt gives: its last line " name = VALUE" with a value, else the
// fallback. An unreadable file gives the fallback, and so does a FIFO, a device or a file
// too large for a pack.txt, none of which is waited on or read whole.
std::string pack_txt_label(const std::string& path, const std::string& fallback);

// True when the extension, in any case, is exactly .ass, .ssa or .srt (".srt" alone is a
// hidden file without extension).
bool is_subtitle_file(const std::string& path);

// Subtitle files in the folder and all its subfolders (links to folders not entered),
// over at most the first 20000 entries; 0 when the folder can't be walked.
int count_subtitle_files(const std::string& folder);

// Moves a prepared, complete folder into place as a new text pack named `id`, or, when a
// pack (or anything) has that name, the first free one of "id-2", "id-3"...: nothing
// there is ever replaced. The folder's files reach the disk before it becomes the pack.
// The name used, or the empty text with the system's text for the failure in `why`.
std::string pack_install_beside(const std::string& prepared, const std::string& id, std::string& why);

// The same, but a pack at one of those names that an earlier install of the same kind
// left untouched is replaced: its pack.txt, a regular file, holds exactly `own_pack_txt`
// (pack_txt_text of what this install writes), and no file in it was written after that
// pack.txt, none is a link or anything but a plain file or folder. The replaced pack
// and the new one trade places in one step, so the name never lacks a whole pack; the
// old one is then removed. A pack the player made, imported, or changed after it came is
// never replaced.
std::string pack_install_over(const std::string& prepared, const std::string& id, const std::string& own_pack_txt,
                              std::string& why);

// Removes the file or folder at `path` whole, giving its owner full access to every
// folder as it goes, so that no mode an archive set keeps it there. True when nothing is
// left (or nothing was there); else false with the system's text in `why`.
bool pack_tree_remove(const std::string& path, std::string& why);

// The stems of a job's working folder in the lang folder: each process works in its own,
// the stem with its process id (vorl_own_work_name).
inline constexpr char kDownloadWork[] = ".download";
inline constexpr char kImportWork[] = ".import";

// Removes what interrupted installs left in the lang folder: the working folders of
// processes that ended (and those named by the stem alone), and every ".ID.old" whose pack
// ID is in place. A ".ID.old" without its pack ID is the old pack of an install cut short
// between its two renames and goes back to ID. Runs on the main thread before any pack
// job of this process starts; another program's running job keeps its folder.
void packs_cleanup();
