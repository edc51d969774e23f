#pragma once

// The launcher's Mods tab.

struct Settings;

// Draws the tab's page inside the launcher's interface frame; changes to the mods' order
// or on/off state go into settings->mods and settings.ini at once.
void mods_tab_draw(Settings* settings);
