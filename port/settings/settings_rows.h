#pragma once

#include "port/settings/settings.h"

#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

// Every setting of settings.ini is one row here. Reading, writing, the clamps, the VORL_
// variables, the launcher's Setup page, the F1 menu and the start take a setting's key,
// range, default, labels and how it is applied from its row.
//
// To add a setting: add its field to Settings, then its row to the table in settings_rows.cpp at the place
// its line takes in the written file. Reading, writing, the range check, the variable and
// the clamps follow from the row; so do the launcher's Setup page and the F1 menu, which
// draw each row's widget where the row places it, take the answer through the row and
// raise the row's apply flag, and settings_apply does what that flag asks at the start and
// from the F1 menu alike.
//
// The 16 "key_" lines stay a family of their own (kPadButtons, pad_button_suffix): they
// share one form, one default table and one apply flag, and are written last.

// What the F1 menu changed, as flags of the overlay's settings-apply callback.
enum ApplyFlag : int {
    kApplyDisplay = 0x01,
    kApplyVolume = 0x02,
    kApplyTextPack = 0x04,
    kApplyVoicePack = 0x08,
    kApplyQuit = 0x10,
    kApplyKeys = 0x20,
    kApplyCheats = 0x40,
};

enum SettingType {
    kSettingInt,
    kSettingText, // a char array of the record, written cut to its size less one
};

// The value a row's range check leaves alone: none, the value goes to the nearer bound.
constexpr int kSettingToBound = INT_MIN;

// The row's flag of the overlay's settings-apply callback; 0: read at the start only.
constexpr int kSettingAtStart = 0;

// How a menu shows a setting.
enum SettingWidgetKind {
    kWidgetNone, // not in that menu
    kWidgetCheckbox, // 1 ticked, 0 not
    kWidgetRadio, // a button per choice on one line, the i-th writing i
    kWidgetSlider, // from settings_row_slider_low to high, taken through the range check
    kWidgetWindowSize, // the window sizes the screen holds, writing "width" and "height"
    kWidgetPackCombo, // the installed packs of one kind, writing the chosen one's id
};

// The F1 menu's tabs, in their order: a row's widget in that menu names the one it is on.
inline constexpr const char* kMenuTabs[] = {"Settings", "Controls", "Cheats", "Mods"};

// A setting's widget in one menu. A menu draws its rows' widgets in the order of `place`,
// each under its heading (drawn where the heading changes).
struct SettingWidget {
    SettingWidgetKind kind = kWidgetNone;
    const char* label = nullptr;
    const char* name = nullptr; // the F1 menu's name of the item (focus trace); the label if null
    const char* tab = nullptr; // the F1 menu's tab it is on, one of kMenuTabs
    const char* heading = nullptr; // the section it is in, if any
    int place = 0;
    bool same_line = false; // on the line of the widget placed before it
    float gap = 0.0f; // on the same line: the space before it at 1x, 0 for the usual
    const char* const* choices = nullptr; // kWidgetRadio: the labels of 0, 1, ..., then null
    const char* packs = nullptr; // kWidgetPackCombo: the packs' kind, "lang" or "dub"
    // kWidgetSlider: the value as the slider shows it, a printf format of the value.
    const char* (*format)(int value, bool software) = nullptr;
    // Dimmed text after the widget, for its value (null: none).
    std::string (*note)(int value, bool software) = nullptr;
    bool note_below = false; // the note on a line of its own, else beside the widget
};

struct SettingRow {
    const char* key; // as settings.ini spells it
    SettingType type;
    int Settings::*field; // kSettingInt
    size_t text_offset; // kSettingText: the char array of the record
    size_t text_size;
    bool ranged;
    int low, high;
    int fallback; // used for a value outside low..high, or kSettingToBound
    const char* shown; // the range as a warning names it
    int default_int;
    const char* default_text;
    bool (*accepts)(const char* text); // kSettingText: whether a value read is taken, if checked
    const char* comment; // the comment line written before the row's line, if any
    SettingWidget setup; // on the launcher's Setup page
    SettingWidget menu; // in the F1 menu
    const char* env; // the VORL_ variable that overrides it for a run, if any
    int apply; // kApply* flag of the F1 menu, or kSettingAtStart
};

// The rows, in the order settings.ini is written.
std::span<const SettingRow> settings_rows();

// The row of a settings.ini key, or null.
const SettingRow* settings_row(const char* key);
// The row of an int field of Settings, or null.
const SettingRow* settings_row_of(int Settings::*field);
// The value a row's range check gives v: v itself for a row without a range.
int settings_row_fit(const SettingRow& row, int v);
// The text field a kSettingText row names in a record.
char* settings_row_text(const SettingRow& row, Settings* s);
const char* settings_row_text(const SettingRow& row, const Settings* s);
// The slider of a ranged row runs from its fallback (when below its range) to its high.
int settings_row_slider_low(const SettingRow& row);
// A menu's answer for an int row, taken through its range check (a turbo of 1 is off);
// true when the setting changed.
bool settings_row_answer(const SettingRow& row, Settings* s, int value);
// A menu's answer for a text row, cut to its field; true when the setting changed.
bool settings_row_answer_text(const SettingRow& row, Settings* s, const char* text);
// A text into a char field of the record, cut to the field's size less one; the rest of
// the field is zeroed too, as records are compared and copied whole.
void settings_copy_text(char* field, size_t size, const char* text);
// The rows a menu shows, in their places: `widget` picks the menu's widget of a row.
std::vector<const SettingRow*> settings_rows_shown(SettingWidget SettingRow::*widget);
