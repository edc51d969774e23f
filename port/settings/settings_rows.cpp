/*
 * Holds one constant table describing each setting and the functions that look rows up in it,
 * check values against it and write answers into a Settings record. Small constexpr builders
 * assemble a row in layers: a base int or text row, then an optional range, then the widgets of
 * the two menus. Callers find a row by key, by field or through the sorted list for one menu, then
 * pass it back with a record to store an answer. The functions keep no state of their own, and the
 * row pointers they hand out point into the table, so they stay valid while the program runs.
 */
#include "port/settings/settings_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Beyond the largest picture a graphics driver makes, whatever display is attached.
constexpr int kLargestWindowSide = 16384;

// The values are positional and must follow the member order of SettingRow. The row starts without
// a range, so its bounds of 0 mean nothing until ranged() sets them.
constexpr SettingRow int_row(const char* key, int Settings::*field, int default_int, const char* comment,
                             const char* env, int apply)
{
    return {key, kSettingInt, field, 0,       0,       false, 0,  0,   kSettingToBound,
            "",  default_int, "",    nullptr, comment, {},    {}, env, apply};
}

// Works on its own copy of the row and returns it, so calls can be nested inside the table. A
// fallback may lie outside low to high: turbo has the range 2 to 8 and the fallback 0.
constexpr SettingRow ranged(SettingRow row, int low, int high, int fallback, const char* shown)
{
    row.ranged = true;
    row.low = low;
    row.high = high;
    row.fallback = fallback;
    row.shown = shown;
    return row;
}

// Expands to two arguments, the offset and the size of a char array, which fill the offset and
// size parameters of text_row. It is a macro because offsetof needs the member's name itself.
#define VORL_TEXT_FIELD(name) offsetof(Settings, name), sizeof(Settings::name)

// The int field pointer stays null here, so code that goes through row.field must first know that
// the row is an int row.
constexpr SettingRow text_row(const char* key, size_t offset, size_t size, const char* default_text,
                              bool (*accepts)(const char*), const char* comment, int apply)
{
    return {key, kSettingText, nullptr, offset,  size, false, 0,       0,    kSettingToBound, "",
            0,   default_text, accepts, comment, {},   {},    nullptr, apply};
}

// An empty widget, written {}, has the kind kWidgetNone and keeps the row out of that menu, as
// volume does for the Setup page.
constexpr SettingRow shown(SettingRow row, SettingWidget setup, SettingWidget menu)
{
    row.setup = setup;
    row.menu = menu;
    return row;
}

// One widget the Setup page and the F1 menu show alike, the menu's on its tab.
constexpr SettingRow shown_alike(SettingRow row, SettingWidget widget, const char* tab)
{
    // Only the menu's copy gets the tab; the Setup page's widget keeps a null one.
    SettingWidget menu = widget;
    menu.tab = tab;
    return shown(row, widget, menu);
}

// The position is the value stored, 0 for Windowed and 1 for Fullscreen, and the null ends the
// list.
constexpr const char* kWindowedOrFullscreen[] = {"Windowed", "Fullscreen", nullptr};

// The result is used as a printf format for the scale. The Auto texts hold no conversion, so the 0
// is not printed.
const char* scale_format(int scale, bool software) { return scale != 0 ? "%dx" : software ? "Auto (1x)" : "Auto"; }

// The format must take exactly two ints, the width and then the height. A scale of 3 gives 960 x
// 720, and the largest, 8, gives 2560 x 1920; both formats used here fit the buffer with room to
// spare.
std::string internal_size(const char* format, int scale)
{
    char text[64];
    std::snprintf(text, sizeof text, format, 320 * scale, 240 * scale);
    return text;
}

std::string setup_scale_note(int scale, bool software)
{
    // Automatic is answered first, since multiplying by 0 would show a size of 0 x 0.
    if (scale == 0)
        return software ? "(1x: OpenGL draws in software here)" : "(window resolution; 1x = original pixels)";
    return internal_size("(%d x %d internal)", scale);
}

std::string menu_scale_note(int scale, bool software)
{
    if (scale == 0)
        return software ? "1x: OpenGL draws in software here, too slowly for the window's size" : "window resolution";
    return internal_size("%d x %d internal; 1x = original pixels", scale);
}

// The menu's label names no rate: the note says the one in effect.
std::string menu_smooth_note(int smooth, bool)
{
    return smooth ? "(60 fps: in-between frames; game speed unchanged)" : "(off: the original 12/30 fps)";
}

} // namespace

namespace {

// In the order settings.ini is written; the "key_" lines follow.
const SettingRow kSettingRows[] = {
    shown(
        ranged(int_row("fullscreen", &Settings::fullscreen, 0, "; Vorl native client settings", nullptr, kApplyDisplay),
               0, 1, 0, "0 (a window) or 1"),
        {.kind = kWidgetRadio, .heading = "Display", .place = 1, .choices = kWindowedOrFullscreen},
        {.kind = kWidgetCheckbox, .label = "Fullscreen", .tab = "Settings", .heading = "Display", .place = 1}),
    shown(ranged(int_row("width", &Settings::width, 1280, nullptr, nullptr, kSettingAtStart), 320, kLargestWindowSide,
                 kSettingToBound, "320 to 16384"),
          {.kind = kWidgetWindowSize, .label = "Window size", .heading = "Display", .place = 2}, {}),
    ranged(int_row("height", &Settings::height, 960, nullptr, nullptr, kSettingAtStart), 240, kLargestWindowSide,
           kSettingToBound, "240 to 16384"),
    shown(ranged(int_row("render_scale", &Settings::render_scale, 0, nullptr, "VORL_RENDER_SCALE", kApplyDisplay), 0, 8,
                 0, "0 (Auto) to 8"),
          {.kind = kWidgetSlider,
           .label = "Render scale",
           .heading = "Display",
           .place = 3,
           .format = scale_format,
           .note = setup_scale_note},
          {.kind = kWidgetSlider,
           .label = "Render scale",
           .tab = "Settings",
           .heading = "Display",
           .place = 4,
           .format = scale_format,
           .note = menu_scale_note,
           .note_below = true}),
    shown(int_row("vsync", &Settings::vsync, 1, nullptr, nullptr, kApplyDisplay),
          {.kind = kWidgetCheckbox, .label = "VSync", .heading = "Display", .place = 4},
          {.kind = kWidgetCheckbox,
           .label = "VSync",
           .tab = "Settings",
           .heading = "Display",
           .place = 2,
           .same_line = true,
           .gap = 24.0f}),
    shown(int_row("smooth", &Settings::smooth, 1, nullptr, "VORL_SMOOTH", kApplyDisplay),
          {.kind = kWidgetCheckbox,
           .label = "Smooth motion (60 fps)",
           .heading = "Display",
           .place = 5,
           .same_line = true,
           .note = [](int, bool) -> std::string {
               return "12/30 fps screens get in-between frames; game speed unchanged";
           }},
          {.kind = kWidgetCheckbox,
           .label = "Smooth motion",
           .tab = "Settings",
           .heading = "Display",
           .place = 3,
           .note = menu_smooth_note}),
    shown(ranged(int_row("volume", &Settings::volume, 100, nullptr, nullptr, kApplyVolume), 0, 100, 100, "0 to 100"),
          {},
          {.kind = kWidgetSlider,
           .label = "Volume",
           .tab = "Settings",
           .heading = "Sound",
           .place = 5,
           .format = [](int, bool) { return "%d%%"; }}),
    shown(int_row("cheat_open_nodes", &Settings::cheat_open_nodes, 0, "; cheats", nullptr, kApplyCheats), {},
          {.kind = kWidgetCheckbox,
           .label = "Open any node",
           .tab = "Cheats",
           .place = 8,
           .note = [](int, bool) -> std::string { return "(ignore the progress a node needs)"; }}),
    shown(ranged(int_row("turbo", &Settings::turbo, 0, nullptr, nullptr, kApplyCheats), 2, 8, 0, "0, or 2 to 8"), {},
          {.kind = kWidgetSlider,
           .label = "Turbo (hold Tab)",
           .name = "Turbo",
           .tab = "Cheats",
           .place = 9,
           .format = [](int turbo, bool) { return turbo < 2 ? "Off" : "%dx"; },
           .note = [](int, bool) -> std::string { return "Movies and voices keep their normal speed."; },
           .note_below = true}),
    shown(int_row("cheat_genome", &Settings::cheat_genome, 0, nullptr, nullptr, kApplyCheats), {},
          {.kind = kWidgetCheckbox,
           .label = "Genome save title",
           .tab = "Cheats",
           .place = 10,
           .note = [](int, bool) -> std::string { return "(normally 1 save in 70)"; }}),
    shown_alike(text_row("text_lang", VORL_TEXT_FIELD(text_lang), "ja", settings_lang_ok, nullptr, kApplyTextPack),
                {.kind = kWidgetPackCombo, .label = "Text / subtitles", .heading = "Language", .place = 6, .packs = "lang"},
                "Settings"),
    shown_alike(text_row("voice_lang", VORL_TEXT_FIELD(voice_lang), "ja", settings_lang_ok, nullptr, kApplyVoicePack),
                {.kind = kWidgetPackCombo, .label = "Voices", .heading = "Language", .place = 7, .packs = "dub"},
                "Settings"),
    int_row("setup_done", &Settings::setup_done, 0, nullptr, nullptr, kSettingAtStart),
    text_row("mods", VORL_TEXT_FIELD(mods), "", nullptr, "; mods in load order: +on / -off", kSettingAtStart),
    int_row("dump_textures", &Settings::dump_textures, 0, nullptr, "VORL_DUMP_TEXTURES", kSettingAtStart),
};

} // namespace

std::span<const SettingRow> settings_rows() { return kSettingRows; }

// The match is exact, case included. The "key_" lines have no row, so they give null like an
// unknown key.
const SettingRow* settings_row(const char* key)
{
    for (const SettingRow& row : settings_rows()) {
        if (std::strcmp(row.key, key) == 0)
            return &row;
    }
    return nullptr;
}

const SettingRow* settings_row_of(int Settings::*field)
{
    for (const SettingRow& row : settings_rows()) {
        // The type is tested first because text rows carry a null field, which a null argument
        // would otherwise match.
        if (row.type == kSettingInt && row.field == field)
            return &row;
    }
    return nullptr;
}

int settings_row_fit(const SettingRow& row, int v)
{
    if (!row.ranged)
        return v;
    // Width 200 becomes 320 and width 20000 becomes 16384.
    if (row.fallback == kSettingToBound)
        return v < row.low ? row.low : v > row.high ? row.high : v;
    // The fallback itself passes even when it is outside the range, so turbo 0 stays 0 while turbo
    // 1 or 9 becomes 0. A value outside goes to the fallback and not to the nearer bound: volume
    // -5 becomes 100.
    return v != row.fallback && (v < row.low || v > row.high) ? row.fallback : v;
}

// For text rows only: an int row has offset 0, which would point at the start of the record.
char* settings_row_text(const SettingRow& row, Settings* s) { return reinterpret_cast<char*>(s) + row.text_offset; }

const char* settings_row_text(const SettingRow& row, const Settings* s)
{
    return reinterpret_cast<const char*>(s) + row.text_offset;
}

int settings_row_slider_low(const SettingRow& row)
{
    // Turbo starts at 0 instead of 2, so Off can be reached on the slider; volume has the fallback
    // 100 and starts at its low of 0. kSettingToBound is INT_MIN, below every low, so it has to be
    // ruled out before the comparison.
    return row.fallback != kSettingToBound && row.fallback < row.low ? row.fallback : row.low;
}

// For int rows only, as it writes through row.field. The comparison uses the value after the range
// check, so answering 1 while turbo is 0 stores 0 again and reports no change.
bool settings_row_answer(const SettingRow& row, Settings* s, int value)
{
    const int before = s->*row.field;
    s->*row.field = settings_row_fit(row, value);
    return s->*row.field != before;
}

void settings_copy_text(char* field, size_t size, const char* text)
{
    // The size must be at least 1, or size - 1 wraps around. Stopping at size - 1 leaves at least
    // one byte for the fill below, which also ends the text: "en" in a field of 64 copies 2 bytes
    // and zeroes 62.
    const size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

bool settings_row_answer_text(const SettingRow& row, Settings* s, const char* text)
{
    char* field = settings_row_text(row, s);
    // Compares only as many characters as the field can keep. A 70-character text whose first 63
    // match a full 64-byte field would be stored the same, so it counts as unchanged.
    if (std::strncmp(field, text, row.text_size - 1) == 0)
        return false;
    settings_copy_text(field, row.text_size, text);
    return true;
}

// The member pointer, to setup or menu, picks both which rows are kept and which place sorts them,
// so one function serves both menus.
std::vector<const SettingRow*> settings_rows_shown(SettingWidget SettingRow::*widget)
{
    std::vector<const SettingRow*> shown;
    for (const SettingRow& row : settings_rows())
        if ((row.*widget).kind != kWidgetNone)
            shown.push_back(&row);
    // The table is in file order, which differs from the menus' order: vsync has place 4 on the
    // Setup page but 2 in the F1 menu. A stable sort keeps rows that share a place in table order.
    std::stable_sort(shown.begin(), shown.end(), [widget](const SettingRow* a, const SettingRow* b) {
        return (a->*widget).place < (b->*widget).place;
    });
    return shown;
}
