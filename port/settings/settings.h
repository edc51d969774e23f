#pragma once

#include <string>
#include <vector>

// Room of the mods' load order: a cut order would turn the cut-off mods back on, so it
// holds the names of many mods at the file system's longest.
constexpr int kSettingsModsBytes = 32768;

// The user's settings, kept in settings.ini in the data folder. The record is plain data
// copied whole (main's local record into the global one) and edited through a pointer by
// the launcher, the overlay menu and the Mods tab.
struct Settings {
    int fullscreen;
    int width;
    int height;
    int render_scale; // 0 automatic, else 1 to 8 times 320 x 240
    int vsync;
    int smooth;
    int volume; // percent
    int cheat_open_nodes;
    int turbo; // 0 off, or 2 to 8
    int cheat_genome;
    char text_lang[64]; // "ja": no text pack
    char voice_lang[64];
    int setup_done;
    char mods[kSettingsModsBytes]; // load order: "+name|-name|..."
    int dump_textures;
    char keys[16][32]; // SDL key names of the pad buttons, in pad_button_suffix order
};

constexpr int kPadButtons = 16;

// The one record the running game reads and the overlay edits.
extern Settings g_settings;

void settings_defaults(Settings* s);
// Whether a text_lang or voice_lang value names a pack folder: it is no path, so it holds
// no '/' or '\\' and is neither "." nor "..".
bool settings_lang_ok(const char* lang);
// Defaults, then "<data folder>settings.ini" when it opens, then the clamps; with SDL's
// video running, the window also fits the desktop of the first display. What the reading
// did not take as written (a line, or the file itself) is added to `findings`, one
// sentence each naming the file, for the caller to say; nothing is printed.
void settings_load(Settings* s, std::vector<std::string>& findings);
// The window size within what a display of that size offers (and never below the
// smallest window); a size of 0 or less is no display, which leaves only the clamps.
void settings_fit_display(Settings* s, int display_width, int display_height);
// Writes "<data folder>settings.ini" in the fixed written form. A failure leaves the file
// as it was: false, with a sentence naming the file and what kept it from being written in
// `why`, for the caller to say. A file that was there but could not be read at the last
// loading is never written over: the player's own settings are in it.
bool settings_save(const Settings* s, std::string& why);
// "<data folder>settings.ini", for messages about it.
std::string settings_file_path();
// What a window says after settings_save failed (its caller logged why): the file, where
// to look and what follows.
std::string settings_not_saved_message();
// The findings of the last reading of settings.ini, for the screens that show the
// settings to say them as the start did; empty when it took every line.
std::vector<std::string> settings_file_findings();
// True when settings.ini was there but could not be read (too large, no regular file...):
// it is then never written, and no change outlives the run.
bool settings_file_unread();
// The VORL_RENDER_SCALE, VORL_SMOOTH and VORL_DUMP_TEXTURES values of the environment, as
// set, into the record, so that the menus show what is in effect. The file keeps its own
// values: while a setting holds the variable's value, its writing puts back the file's.
// Call after reading the file.
void settings_take_environment(Settings* s);
void settings_take_environment_file(Settings* s, const char* path);

// The same on an explicit file. settings_load_file returns whether the file opened
// (the clamps ran); settings_save_file whether the file was written in full.
bool settings_load_file(Settings* s, const char* path, std::vector<std::string>& findings);
bool settings_save_file(const Settings* s, const char* path, std::string& why);

// Default SDL key name of pad button 0 to 15; the empty text for any other index.
const char* pad_default_key_name(int button);
// settings.ini suffix of pad button 0 to 15 ("key_" + suffix); empty for other indexes.
const char* pad_button_suffix(int button);
