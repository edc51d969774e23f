#pragma once

// The one drawer of the rows' widgets, in the current Dear ImGui window: the launcher's
// Setup page and the F1 menu both show their rows through it, so a widget kind, its
// answer and its note are the same on both, and a kind a row is given is drawn wherever
// the row places it. Main thread only, between a frame's start and its end.

#include "port/settings/pack_info.h"
#include "port/settings/settings_rows.h"

#include <string>
#include <vector>

struct SDL_Window;

struct WindowSize {
    int width, height;
};

// The window sizes offered on a screen whose usable part is screen_width x screen_height:
// those that fit it (the smallest alone when none does; all of them when the screen's
// size is unknown, 0).
std::vector<WindowSize> settings_window_sizes(int screen_width, int screen_height);

// A screen that shows rows' widgets: the record they edit, what the widgets need to know
// of the screen, and what the screen does around them.
struct SettingsScreen {
    Settings* settings = nullptr;
    SettingWidget SettingRow::*widget = nullptr; // the screen's widget of a row
    float scale = 1.0f; // the screen's size against its 1x layout (same-line gaps)
    bool software = false; // OpenGL draws in software here: the render scale's Auto is 1x
    SDL_Window* window = nullptr; // the window sizes offered fit its display (none: all)
    const std::vector<PackInfo>* text_packs = nullptr; // a pack list's choices for "lang"
    const std::vector<PackInfo>* voice_packs = nullptr; // and for "dub"
    void (*heading)(const char* text) = nullptr; // a section's heading in the screen's style
    void (*before)() = nullptr; // right before each widget, if set
    // Right after each item a widget draws, its name: the widget's (its name, else its
    // label), a radio button's choice, "pack ID" or "size W x H" for a list's entry; framed
    // for a slider or a list, whose item has a frame beside its label.
    void (*drawn)(const std::string& name, bool framed) = nullptr;
};

// The rows the screen's widget shows on `tab` (on any tab when null), in their places,
// each under its heading, each answer taken through its row; the rows' apply flags of the
// settings that changed.
int settings_rows_draw(const SettingsScreen& screen, const char* tab);
// One row's widget with its note, placed as the widget says; true when the setting changed.
bool setting_widget_draw(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w);
