#include "port/settings/settings_rows.h"

#include <cstring>

namespace {

// Beyond the largest picture a graphics driver makes, whatever display is attached.
constexpr int kLargestWindowSide = 16384;

constexpr SettingRow int_row(const char* key, int Settings::*field, int default_int, const char* comment,
                             const char* setup_label, const char* menu_label, const char* env, int apply)
{
    return {key,     kSettingInt, field,   0,       0,           false,      0,   0, kSettingToBound, "",
            default_int, "",     nullptr, comment, setup_label, menu_label, env, apply};
}

constexpr SettingRow ranged(SettingRow row, int low, int high, int fallback, const char* shown)
{
    row.ranged = true;
    row.low = low;
    row.high = high;
    row.fallback = fallback;
    row.shown = shown;
    return row;
}

#define VORL_TEXT_FIELD(name) offsetof(Settings, name), sizeof(Settings::name)

constexpr SettingRow text_row(const char* key, size_t offset, size_t size, const char* default_text,
                              bool (*accepts)(const char*), const char* comment, const char* menu_label, int apply)
{
    return {key,     kSettingText, nullptr,    offset,     size,    false, 0,    0, kSettingToBound, "", 0,
            default_text, accepts, comment,  nullptr, menu_label, nullptr, apply};
}

} // namespace

namespace {

// In the order settings.ini is written; the "key_" lines follow.
const SettingRow kSettingRows[] = {
    ranged(int_row("fullscreen", &Settings::fullscreen, 0, "; Vorl native client settings", "Fullscreen", "Fullscreen",
                   nullptr, kApplyDisplay),
           0, 1, 0, "0 (a window) or 1"),
    ranged(int_row("width", &Settings::width, 1280, nullptr, nullptr, nullptr, nullptr, kSettingAtStart), 320,
           kLargestWindowSide, kSettingToBound, "320 to 16384"),
    ranged(int_row("height", &Settings::height, 960, nullptr, nullptr, nullptr, nullptr, kSettingAtStart), 240,
           kLargestWindowSide, kSettingToBound, "240 to 16384"),
    ranged(int_row("render_scale", &Settings::render_scale, 0, nullptr, "Render scale", "Render scale",
                   "VORL_RENDER_SCALE", kApplyDisplay),
           0, 8, 0, "0 (Auto) to 8"),
    int_row("vsync", &Settings::vsync, 1, nullptr, "VSync", "VSync", nullptr, kApplyDisplay),
    int_row("smooth", &Settings::smooth, 1, nullptr, "Smooth motion (60 fps)", "Smooth motion", "VORL_SMOOTH",
            kApplyDisplay),
    ranged(int_row("volume", &Settings::volume, 100, nullptr, nullptr, "Volume", nullptr, kApplyVolume), 0, 100, 100,
           "0 to 100"),
    int_row("cheat_open_nodes", &Settings::cheat_open_nodes, 0, "; cheats", nullptr, "Open any node", nullptr,
            kApplyCheats),
    ranged(int_row("turbo", &Settings::turbo, 0, nullptr, nullptr, "Turbo (hold Tab)", nullptr, kApplyCheats), 2, 8,
           0, "0, or 2 to 8"),
    int_row("cheat_genome", &Settings::cheat_genome, 0, nullptr, nullptr, "Genome save title", nullptr, kApplyCheats),
    text_row("text_lang", VORL_TEXT_FIELD(text_lang), "ja", settings_lang_ok, nullptr, "Text / subtitles", kApplyTextPack),
    text_row("voice_lang", VORL_TEXT_FIELD(voice_lang), "ja", settings_lang_ok, nullptr, "Voices", kApplyVoicePack),
    int_row("setup_done", &Settings::setup_done, 0, nullptr, nullptr, nullptr, nullptr, kSettingAtStart),
    text_row("mods", VORL_TEXT_FIELD(mods), "", nullptr, "; mods in load order: +on / -off", nullptr,
             kSettingAtStart),
    int_row("dump_textures", &Settings::dump_textures, 0, nullptr, nullptr, nullptr, "VORL_DUMP_TEXTURES",
            kSettingAtStart),
};

} // namespace

std::span<const SettingRow> settings_rows() { return kSettingRows; }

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
        if (row.type == kSettingInt && row.field == field)
            return &row;
    }
    return nullptr;
}

int settings_row_fit(const SettingRow& row, int v)
{
    if (!row.ranged)
        return v;
    if (row.fallback == kSettingToBound)
        return v < row.low ? row.low : v > row.high ? row.high : v;
    return v != row.fallback && (v < row.low || v > row.high) ? row.fallback : v;
}

char* settings_row_text(const SettingRow& row, Settings* s) { return reinterpret_cast<char*>(s) + row.text_offset; }

const char* settings_row_text(const SettingRow& row, const Settings* s)
{
    return reinterpret_cast<const char*>(s) + row.text_offset;
}

int settings_row_slider_low(const SettingRow& row)
{
    return row.fallback != kSettingToBound && row.fallback < row.low ? row.fallback : row.low;
}
