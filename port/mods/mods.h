#pragma once

// The mods and scripting subsystem as the rest of the program sees it: what the start-up,
// the frame hook, the overlay and the launcher call. Code outside port/mods includes this
// header alone. Everything here runs on the main thread unless a line says otherwise.
// "mods" is always the load-order text of Settings ("+name|-name|...").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/common/mod.h"

// Applies every enabled mod once at start, after the game program is in the console-RAM
// arena and its pointer tables are translated: program replacements into console memory,
// replaced archive entries served through the CD sector-read hook it installs, mod media
// registered. Reports in "[mods] " lines; the caller ignores the result.
int mods_apply(const char* mods, const char* disc1_path, const char* disc2_path_or_null);
// The mods' JSON data files into game memory; after mods_apply, before the scripts.
void data_files_apply(const char* mods);
// Hook machinery, native plugins and each enabled mod's main.lua; before the console
// layer starts.
void mods_start_scripts(const char* mods);
// What failed when the mod of that folder started: its main.lua (compiling or its first
// run) and how many of its plugins did not load. Nothing for a mod that didn't start.
struct ModStartProblems {
    bool main_lua = false;
    int plugins = 0;
};
ModStartProblems mod_start_problems(const std::string& folder);
// Scans the mods' HD textures, prepares the dump folder when dump is nonzero and
// installs hd_texture_callback with the renderer.
void hd_textures_init(const char* mods, int dump);
// Prints the mods report on standard output; 1 when an enabled mod has a problem, else 0.
int mods_check_report(const char* mods, const char* disc1_path, const char* disc2_path_or_null);
// Writes the discs' archive entries and program pictures and models as mod files into
// folder. Returns the number of files written, or -1 when the images can't be opened; msg
// receives "<n> files written" or the failure's sentence. progress (may be null) goes from
// 0 to 1 over the archives' entries; another thread may read it while the export runs.
int export_originals(const char* disc1_path, const char* disc2_path_or_null, const char* folder,
                     std::atomic<float>* progress, char* msg, size_t msg_size);
// Every mod's "frame" handlers, then the plugins' frame callbacks; once per game frame.
void mods_frame();
// The draw event, inside the overlay's interface frame.
void mods_draw();
// True when some plugin draw callback or enabled draw handler exists.
bool mods_have_draw();
// The menu event, inside the overlay menu's Mods tab: a section per mod with menu handlers
// or log lines, holding what its handlers draw and its log.
void mods_menu();
// Exit handler: every mod's quit handlers, then each plugin's quit function.
void mods_quit();

// Where the scripts' and plugins' toasts go: the overlay's toast, which lives above the
// mods, installed by the program before the scripts start. Without one they show nothing.
using ModsToast = void (*)(const char* text, float seconds);
void mods_set_toast(ModsToast fn);
// A function of the program's that sees each line a script logs, after it is printed
// (the diagnostics take screenshots a test's script asks for). Null for none.
using ModsLogWatch = void (*)(const char* line);
void mods_set_log_watch(ModsLogWatch fn);

// Where a placed movie or XA replacement is announced (the media index, which lives above
// the mods): disc index 0 or 1, the file's name, its first sector and sector count.
using ModsMediaRegister = void (*)(int disc, const char* name, uint32_t start_lba, uint32_t sectors);
void mods_set_media_register(ModsMediaRegister fn);

// What the Mods lists (the launcher's and the F1 menu's) show after the name of a mod
// unpacked one folder too deep, and the sentence of the marker's tooltip.
inline constexpr char kModNestedMarker[] = "(nested)";
inline std::string mods_nested_hint(const std::string& folder, const std::string& nested)
{
    return "It lies inside another mod folder, where its main.lua doesn't run: move what is in mods/" + folder +
           "/" + nested + "/ up into mods/" + folder + "/.";
}

// One enabled mod as applied at start.
struct AppliedMod {
    std::string name;
    std::string version;
    std::string folder;
    std::string nested; // the mod's Mod::nested
    int32_t files_used = 0; // replacements that took effect
    int32_t other_files = 0; // data files, Lua files, plugins and HD textures, which all take part
    int32_t replaced_by_later = 0; // passed their checks, then replaced by a later mod
    int32_t skipped = 0; // not applied
};

// The records of the last mods_apply, in load order; empty when nothing was applied.
const std::vector<AppliedMod>& mods_applied();
// What the last mods_apply found in the mods folder and the load order that no mod takes
// (mods_folder_notes), for the overlay's Mods tab.
const std::vector<std::string>& mods_applied_folder_notes();
// How many data files of the mod in that folder had problems at the last applying.
int data_files_with_problems(const std::string& folder);

// ---- The mods folder, as the launcher's Mods tab shows and edits it ----

// The mods folder: the data folder followed by "mods", without a trailing '/'. Created
// with its parents on every call (a failure shows later as an empty list).
std::string mods_dir();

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

// The name an ignored file of a mod was likely meant to have ("textures/a.png" for
// "texture/a.png", "SITEA.BIN/0631.png" for "SITEA/0631.png", "main.lua" for
// "main.lua.txt"); empty when none is near.
std::string mod_near_name(std::string_view path);

// New mod: a folder in the mods folder named after `typed` cleaned for a file name (no
// / \ : * ? " < > | or control bytes; no trailing dots or blanks; no leading blanks,
// dots or underscores), holding a commented mod.ini. True with the folder's name in
// `folder`; false with one sentence in `why` ("enter a name", "a mod folder with
// that name already exists", "can't create the folder").
bool mod_create(const std::string& typed, std::string& folder, std::string& why);

// The mods check: every file of every mod judged against the user's imported discs with
// the same conversions the start applies, later enabled mods taking over earlier ones.
// Fills each file's status and message (a program file's entry becomes its variable's
// console address) and recounts every mod's problems and notes. Changes nothing on disk;
// touches only the list it is given, so it may run on a worker thread. Its compiles of
// Lua files are bounded in all; setting *stop (from any thread) ends them early, each
// file left then named as not compiled, so that whoever waits for the check has it back
// at once.
void mods_check(std::vector<Mod>& mods, const char* disc1_path, const char* disc2_path_or_null,
                const std::atomic<bool>* stop = nullptr);
