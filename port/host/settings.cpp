/*
 * Loads and saves the settings as "key = value" lines. Loading lays each recognised line over the
 * defaults, then brings the numbers into range, so a missing file or key leaves a usable record.
 * Saving builds the whole text in memory and replaces the file, so unknown keys and hand-written
 * comments in the old one are lost. The functions work on the record they are handed; g_settings
 * is just the shared one, and nothing here fills it.
 */
#include "port/host/settings.h"

#include "port/host/data_dir.h"
#include "base/data_file.h"
#include "base/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <SDL.h>

Settings g_settings;

namespace {

// Far beyond any settings.ini the program writes.
constexpr size_t kSettingsMaxSize = 1 << 20;

// The 16 default key names, then the 16 settings.ini suffixes, in pad-button order.
const char* const kPadKeyTable[32] = {
    "Up",          "Down",       "Left", "Right",  "C",     "V",  "X",    "Z",    "Left Shift", "Left Ctrl", "[",
    "Right Shift", "Right Ctrl", "]",    "Return", "Space", "up", "down", "left", "right",      "cross",     "circle",
    "square",      "triangle",   "l1",   "l2",     "l3",    "r1", "r2",   "r3",   "start",      "select",
};

// Ties a key to an int member, so that one loop in apply_line reads them all.
struct IntKey {
    const char* name;
    int Settings::*field;
};

// A new integer setting needs an entry here to be read and a line in settings_save_file to be
// kept.
const IntKey kIntKeys[] = {
    {"fullscreen", &Settings::fullscreen}, {"width", &Settings::width},
    {"height", &Settings::height},         {"render_scale", &Settings::render_scale},
    {"vsync", &Settings::vsync},           {"smooth", &Settings::smooth},
    {"volume", &Settings::volume},         {"cheat_open_nodes", &Settings::cheat_open_nodes},
    {"turbo", &Settings::turbo},           {"cheat_genome", &Settings::cheat_genome},
    {"setup_done", &Settings::setup_done}, {"dump_textures", &Settings::dump_textures},
};

template <size_t N> void copy_text(char (&field)[N], const char* value)
{
    // The rest of the field is zeroed too: records are compared and copied whole.
    const size_t n = strnlen(value, N - 1);
    // At most N - 1 bytes are copied, so the zeroing that follows writes at least the terminator.
    std::memcpy(field, value, n);
    std::memset(field + n, 0, N - n);
}

int read_int(const char* value)
{
    errno = 0;
    // long can be wider than int, so both ends are cut to int's range: 3000000000 gives
    // 2147483647. Text that starts with no number gives 0.
    const long v = std::strtol(value, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

void apply_line(Settings* s, const char* key, const char* value)
{
    for (const IntKey& k : kIntKeys) {
        if (std::strcmp(key, k.name) == 0) {
            s->*k.field = read_int(value);
            return;
        }
    }
    if (std::strcmp(key, "text_lang") == 0 || std::strcmp(key, "voice_lang") == 0) {
        // A refused name leaves the field as it was, with the default or an earlier line's value.
        if (!settings_lang_ok(value)) {
            std::fprintf(stderr, "vorl: %s \"%s\" is not a pack name (one without /, \\ or ..); ignored\n", key, value);
            return;
        }
        if (key[0] == 't')
            copy_text(s->text_lang, value);
        else
            copy_text(s->voice_lang, value);
    } else if (std::strcmp(key, "mods") == 0)
        copy_text(s->mods, value);
    else if (std::strncmp(key, "key_", 4) == 0) {
        // The suffixes fill the table's second half, so a match at 16 + i sets button i: key_cross
        // matches entry 20 and sets keys[4], whose default is "C".
        for (int i = 0; i < kPadButtons; ++i) {
            if (std::strcmp(key + 4, kPadKeyTable[16 + i]) == 0) {
                copy_text(s->keys[i], value);
                return;
            }
        }
    }
}

// Beyond the largest picture a graphics driver makes, whatever display is attached.
constexpr int kLargestWindowSide = 16384;

// A window side moves to the nearest limit, so width 100 becomes 320. The other values fall back
// instead: render scale 9 becomes 0 and volume -5 becomes 100. Turbo keeps 0 and 2 to 8; 1 becomes
// 0.
void clamp(Settings* s)
{
    s->width = std::clamp(s->width, 320, kLargestWindowSide);
    s->height = std::clamp(s->height, 240, kLargestWindowSide);
    if (s->render_scale < 0 || s->render_scale > 8)
        s->render_scale = 0;
    if (s->volume < 0 || s->volume > 100)
        s->volume = 100;
    if (s->turbo == 1 || s->turbo < 0 || s->turbo > 8)
        s->turbo = 0;
}

std::string settings_path() { return std::string(data_dir()) + "settings.ini"; }

} // namespace

const char* pad_default_key_name(int button) { return button >= 0 && button < kPadButtons ? kPadKeyTable[button] : ""; }

const char* pad_button_suffix(int button)
{
    return button >= 0 && button < kPadButtons ? kPadKeyTable[16 + button] : "";
}

bool settings_lang_ok(const char* lang)
{
    // Dots matter only when they are the whole name, so "a..b" passes, and so does an empty name.
    return std::strpbrk(lang, "/\\") == nullptr && std::strcmp(lang, ".") != 0 && std::strcmp(lang, "..") != 0;
}

void settings_defaults(Settings* s)
{
    // Clears padding and the tails of text fields as well, which comparing whole records relies
    // on. Settings not named below, such as fullscreen and the cheats, start at 0, and mods starts
    // empty.
    std::memset(s, 0, sizeof *s);
    s->width = 1280;
    s->height = 960;
    s->vsync = 1;
    s->smooth = 1;
    s->volume = 100;
    copy_text(s->text_lang, "ja");
    copy_text(s->voice_lang, "ja");
    for (int i = 0; i < kPadButtons; ++i)
        copy_text(s->keys[i], kPadKeyTable[i]);
}

// False means the file gave nothing, but *s is filled with the defaults even then. A missing file
// is passed over in silence; other problems are reported.
bool settings_load_file(Settings* s, const char* path)
{
    settings_defaults(s);
    std::string text;
    const VorlDataFileStatus status = vorl_read_data_file(path, kSettingsMaxSize, &text);
    if (status != kDataFileRead) {
        if (status != kDataFileMissing)
            std::fprintf(stderr, "vorl: %s is %s; using the default settings\n", path,
                         vorl_data_file_problem(status, kSettingsMaxSize).c_str());
        return false;
    }
    // A line longer than the buffer arrives in pieces, each read as a line of its own.
    std::vector<char> line(kSettingsModsBytes + 152);
    std::vector<char> value(kSettingsModsBytes);
    // A key of up to 63 characters, then the value to the end of the line, inner spaces included.
    // A comment line fails at the equals sign. A line with nothing after it yields only the key
    // and is skipped, so the default stays.
    static const std::string format = " %63[^= ] = %" + std::to_string(kSettingsModsBytes - 1) + "[^\r\n]%n";
    char key[64];
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        // Takes one line with its break, or as much as fits with a byte left for the terminator.
        const size_t end = std::min({nl == std::string::npos ? text.size() : nl + 1, pos + line.size() - 1});
        std::memcpy(line.data(), text.data() + pos, end - pos);
        line[end - pos] = '\0';
        pos = end;
        // %n stores where the value ended and isn't counted in sscanf's result, hence the 2. If
        // that character is a line break or the terminator, which strchr finds too, the value is
        // whole.
        int used = 0;
        if (std::sscanf(line.data(), format.c_str(), key, value.data(), &used) != 2)
            continue;
        // A load order cut would turn the mods cut off back on: never without a word.
        if (std::strchr("\r\n", line[size_t(used)]) == nullptr && std::strcmp(key, "mods") == 0)
            std::fprintf(stderr, "vorl: %s: the mods value is longer than %d bytes; its end is lost\n", path,
                         kSettingsModsBytes - 1);
        apply_line(s, key, value.data());
    }
    // Runs after the last line, since a repeated key overrides the earlier one.
    clamp(s);
    return true;
}

void settings_fit_display(Settings* s, int display_width, int display_height)
{
    // Only ever shrinks the window, and not below the lower limit clamp keeps: on a 300-wide
    // display the width becomes 320. A size of 0 or less counts as unknown.
    if (display_width > 0)
        s->width = std::min(s->width, std::max(display_width, 320));
    if (display_height > 0)
        s->height = std::min(s->height, std::max(display_height, 240));
}

void settings_load(Settings* s)
{
    settings_load_file(s, settings_path().c_str());
    SDL_DisplayMode mode;
    // SDL can name the desktop size only while its video part is up; without it the saved size
    // stands.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(0, &mode) == 0)
        settings_fit_display(s, mode.w, mode.h);
}

namespace {

void append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n > 0) {
        const size_t at = out->size();
        // Makes room for the terminator vsnprintf writes, then drops it: adding 5 characters to 10
        // resizes to 16, then to 15.
        out->resize(at + size_t(n) + 1);
        std::vsnprintf(out->data() + at, size_t(n) + 1, fmt, again);
        out->resize(at + size_t(n));
    }
    va_end(again);
}

// A text field holding a line break: written, it would end its line and start another.
template <size_t N> bool breaks_line(const char (&field)[N])
{
    const size_t n = strnlen(field, N);
    return std::find_if(field, field + n, [](char c) { return c == '\n' || c == '\r'; }) != field + n;
}

} // namespace

bool settings_save_file(const Settings* s, const char* path)
{
    // Written beside the old file, synced and renamed over it, so a full disk, a crash or
    // a power loss never leaves a half-written or empty settings.ini behind.
    // A settings.ini the player made read-only stays as it is, as if written in place.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0)
        return false;
    // Checked before any writing, so one bad field refuses the whole save and leaves the old file
    // alone.
    bool broken = breaks_line(s->text_lang) || breaks_line(s->voice_lang) || breaks_line(s->mods);
    for (int i = 0; i < kPadButtons; ++i)
        broken = broken || breaks_line(s->keys[i]);
    if (broken) {
        std::fprintf(stderr, "vorl: a setting's text holds a line break; %s not written\n", path);
        return false;
    }
    std::string text = "; Vorl native client settings\n";
    append(&text, "fullscreen = %d\nwidth = %d\nheight = %d\nrender_scale = %d\n", s->fullscreen, s->width, s->height,
           s->render_scale);
    append(&text, "vsync = %d\nsmooth = %d\nvolume = %d\n", s->vsync, s->smooth, s->volume);
    append(&text, "; cheats\ncheat_open_nodes = %d\nturbo = %d\ncheat_genome = %d\n", s->cheat_open_nodes, s->turbo,
           s->cheat_genome);
    append(&text, "text_lang = %.63s\nvoice_lang = %.63s\nsetup_done = %d\n", s->text_lang, s->voice_lang,
           s->setup_done);
    // The length is measured within the field, so the read stops at its end even without a
    // terminator.
    append(&text, "; mods in load order: +on / -off\nmods = %.*s\ndump_textures = %d\n",
           int(strnlen(s->mods, sizeof s->mods)), s->mods, s->dump_textures);
    append(&text, "; keyboard: SDL key names\n");
    for (int i = 0; i < kPadButtons; ++i)
        append(&text, "key_%s = %.31s\n", pad_button_suffix(i), s->keys[i]);
    return write_file_durably(path, text.data(), text.size());
}

// Drops the result; a caller that must know whether the save worked uses settings_save_file.
void settings_save(const Settings* s) { settings_save_file(s, settings_path().c_str()); }
