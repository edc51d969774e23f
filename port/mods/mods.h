#pragma once

// What the start-up, the frame hook and the function registry call of the mods and
// scripting subsystem. Everything here runs on the main thread unless a line says
// otherwise. "mods" is always the load-order text of Settings ("+name|-name|...").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct HdTextureDesc;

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

// One-time set-up of the hook machinery; later calls do nothing.
void hooks_init();
// The generic dispatcher every hook thunk calls: the registered function's index, its
// argument words (at most 16 are used) and their count; returns the result word.
uint64_t hook_dispatch(int function_index, const uint64_t* args, int count);

// Native override of the registered function save_apply_image that re-applies the mods'
// node changes after a save is loaded; returns the implementation's result.
int32_t save_apply_image_override(uint8_t* save_image);
// The CD sector-read hook (runs on the CD thread): fills the 2352-byte sector of lba from
// the mods or the image; nonzero when the sector was filled.
int mods_cd_read_hook(int32_t lba, uint8_t* sector, uint64_t user);
// The HD texture callback: a GL texture name for the described upload, or 0.
unsigned hd_texture_callback(const HdTextureDesc* desc);
