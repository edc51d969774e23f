#pragma once

#include "port/settings/settings.h"

#include <climits>
#include <cstddef>
#include <span>

// Every setting of settings.ini is one row here. Reading, writing, the clamps, the VORL_
// variables, the launcher's Setup page, the F1 menu and the start take a setting's key,
// range, default, labels and how it is applied from its row.
//
// To add a setting: add its field to Settings, then its row to the table in settings_rows.cpp at the place
// its line takes in the written file. Reading, writing, the range check, the variable and
// the clamps follow from the row; a widget reads its range and label from the row and
// sets the row's apply flag, and settings_apply does what that flag asks at the start and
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
    const char* setup_label; // on the launcher's Setup page, if shown there
    const char* menu_label; // in the F1 menu, if shown there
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
