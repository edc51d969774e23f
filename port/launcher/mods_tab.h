#pragma once

// The launcher's Mods tab.

#include "base/job_state.h"
#include "port/mods/mods.h"

#include <string>
#include <vector>

struct Settings;

// Draws the tab's page inside the launcher's interface frame; changes to the mods' order
// or on/off state go into settings->mods and settings.ini at once.
void mods_tab_draw(Settings* settings);

// What the tab's controls do, for callers without a frame to draw (the tests).
// Rereads the list from settings->mods and starts a check of it on a worker thread.
void mods_tab_refresh(Settings* settings);
// Stops a running check and waits for it to end (a few seconds at most): before the
// launcher's close, so that no check runs on while the program ends.
void mods_tab_shutdown();
// Switches mod `index` of the list on or off, or moves it `step` places (-1 up, 1 down;
// nothing past either end); the mods setting and settings.ini follow, then a refresh.
void mods_tab_set_enabled(Settings* settings, int index, bool on);
void mods_tab_move(Settings* settings, int index, int step);
// New mod: creates the folder, selects the new mod, writes the order and opens the folder;
// on failure the reason becomes the status line and false comes back.
bool mods_tab_create(Settings* settings, const char* name);
// Export originals: starts the export of the imported discs to mods/_originals on a
// worker thread. The state is kJobIdle before any export, kJobRunning while it runs,
// kJobDone when it has ended, and then *count holds the files written (0 or less: it failed).
void mods_tab_export();
JobState mods_tab_export_state(int* count);
// The line under the buttons when no export result takes its place, and the selection.
const std::string& mods_tab_status();
int mods_tab_selection();
// The list as shown, with the verdicts of a finished check taken over when it still
// matches; *checked tells whether it holds them.
const std::vector<Mod>& mods_tab_list(bool* checked);
// What the load order and the mods folder hold that no mod takes, as of the last refresh
// (mods_folder_notes); shown above the list.
const std::vector<std::string>& mods_tab_folder_notes();
// True while a check of the list has not yet reached a drawn frame of the tab.
bool mods_tab_checking();

// The imported disc images (empty when missing); true when disc 1 is there.
bool mods_tab_disc_paths(std::string& disc1, std::string& disc2);
// "file://" and the folder with every byte but letters, digits and / - _ . ~ : escaped
// as %XX, for the desktop to open.
std::string mods_tab_folder_url(const std::string& folder);
void mods_tab_open_folder(const std::string& folder);
// Why the last folder asked for didn't open, naming it in full so it can be found by hand;
// empty once one opened.
const std::string& mods_tab_open_problem();
// Who is handed the folder URLs: the desktop (SDL_OpenURL) unless a test puts itself there.
using ModsTabUrlOpener = int (*)(const char* url);
void mods_tab_set_url_opener(ModsTabUrlOpener opener);
