#include "port/settings/settings.h"
#include "port/settings/settings_rows.h"
#include "base/log.h"
#include "base/near_word.h"

#include "port/host/data_dir.h"
#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/env.h"
#include "port/host/env_check.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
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

template <size_t N> void copy_text(char (&field)[N], const char* value) { settings_copy_text(field, N, value); }

void append_v(std::string* out, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
void append_v(std::string* out, const char* fmt, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    if (n > 0) {
        const size_t at = out->size();
        out->resize(at + size_t(n) + 1);
        std::vsnprintf(out->data() + at, size_t(n) + 1, fmt, again);
        out->resize(at + size_t(n));
    }
    va_end(again);
}

void append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    append_v(out, fmt, args);
    va_end(args);
}

// One sentence of what a reading did not take as written, for its caller to say.
void add_finding(std::vector<std::string>* findings, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add_finding(std::vector<std::string>* findings, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    findings->emplace_back();
    append_v(&findings->back(), fmt, args);
    va_end(args);
}

// A value with no digits at its start is unreadable (trailing text after a number is not).
bool read_int(const char* value, int* out)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    if (end == value)
        return false;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    return true;
}

const SettingRow* int_key(const char* key)
{
    const SettingRow* row = settings_row(key);
    return row && row->type == kSettingInt ? row : nullptr;
}

// The user's own line for a setting the program did not take as written, and the value
// it used instead: written back unchanged until the user picks another value.
struct KeptLine {
    std::string key; // empty for a line that sets nothing this program knows
    std::string line;
    int used = 0;
    std::string used_text; // for the pack names
};

// Kept lines by settings file, from its last reading.
std::mutex g_kept_mutex;
std::map<std::string, std::vector<KeptLine>>& kept_lines()
{
    static auto& kept = *new std::map<std::string, std::vector<KeptLine>>;
    return kept;
}

// What a line said when its value was not taken: the raw text, or none when it was read.
struct LineRead {
    const SettingRow* key = nullptr;
    const SettingRow* text_key = nullptr; // a checked text: a pack name
    bool refused = false; // the pack name is a path
    std::string line;
    std::string value;
    bool unreadable = false;
    bool no_key = false; // a line that names no setting at all
};

bool is_text_key(const char* key)
{
    const SettingRow* row = settings_row(key);
    return row && row->type == kSettingText;
}

// The pad button a "key_" line binds, or -1 when the key names none.
int pad_key_button(const char* key)
{
    if (std::strncmp(key, "key_", 4) != 0)
        return -1;
    for (int i = 0; i < kPadButtons; ++i) {
        if (std::strcmp(key + 4, pad_button_suffix(i)) == 0)
            return i;
    }
    return -1;
}

// Returns false for a key this program does not know.
bool apply_line(Settings* s, const char* key, const char* value, LineRead* read)
{
    if (const SettingRow* k = int_key(key)) {
        read->key = k;
        read->value = value;
        read->unreadable = !read_int(value, &(s->*k->field));
        return true;
    }
    if (const SettingRow* row = settings_row(key)) {
        if (row->accepts) {
            read->text_key = row;
            read->value = value;
            read->refused = !row->accepts(value);
            if (read->refused)
                return true;
        }
        settings_copy_text(settings_row_text(*row, s), row->text_size, value);
        return true;
    }
    const int button = pad_key_button(key);
    if (button < 0)
        return false;
    copy_text(s->keys[button], value);
    return true;
}

void clamp(Settings* s)
{
    for (const SettingRow& row : settings_rows()) {
        if (row.ranged)
            s->*row.field = settings_row_fit(row, s->*row.field);
    }
}

// A key that is a slip of the hand away from one of the file's own, as " (did you mean
// KEY?)", or nothing.
std::string meant_key(const std::string& key)
{
    std::vector<std::string> keys;
    for (const SettingRow& row : settings_rows())
        keys.push_back(row.key);
    const std::string near = near_word(key, keys);
    return near.empty() ? std::string() : " (did you mean " + near + "?)";
}

// What a number-valued key takes, for a value that isn't a number.
std::string values_taken(const SettingRow& row)
{
    if (row.shown && row.shown[0])
        return row.shown;
    if (row.setup.kind == kWidgetCheckbox || row.menu.kind == kWidgetCheckbox)
        return "0 (off) or 1 (on)";
    return "a whole number";
}

// Each line whose value was not taken as written is named with the value used instead,
// and kept for the next writing of the file.
void report_untaken(const char* path, const Settings& s, const std::vector<LineRead>& reads,
                    std::vector<KeptLine>* kept, std::vector<std::string>* findings)
{
    Settings defaults;
    settings_defaults(&defaults);
    for (const LineRead& r : reads) {
        if (r.no_key) {
            add_finding(findings, "%s: '%s' sets nothing (no key = value); the line is kept as it is", path,
                        r.line.c_str());
            kept->push_back({"", r.line, 0, ""});
            continue;
        }
        if (r.text_key && !r.refused)
            continue;
        if (r.text_key) {
            const char* used = settings_row_text(*r.text_key, &s);
            add_finding(findings, "%s: %s = %s is not a pack name (one without /, \\ or ..); using %s", path,
                        r.text_key->key, r.value.c_str(), used);
            kept->push_back({r.text_key->key, r.line, 0, used});
            continue;
        }
        if (!r.key) {
            add_finding(findings, "%s: unknown setting '%s'%s; the line is kept as it is", path, r.value.c_str(),
                        meant_key(r.value).c_str());
            kept->push_back({"", r.line, 0, ""});
            continue;
        }
        const int used = s.*r.key->field;
        int read = 0;
        if (!r.unreadable && read_int(r.value.c_str(), &read) && read == used)
            continue;
        if (r.unreadable)
            add_finding(findings, "%s: %s = %s isn't a number: it takes %s; keeping the default %d", path, r.key->key,
                        r.value.c_str(), values_taken(*r.key).c_str(), used);
        else
            add_finding(findings, "%s: %s = %s is outside %s; using %d", path, r.key->key, r.value.c_str(),
                        r.key->shown, used);
        kept->push_back({r.key->key, r.line, used, ""});
    }
}

// Only the last line of a key counts: the earlier ones of a known key are dropped.
std::vector<LineRead> last_of_each(const std::vector<LineRead>& reads)
{
    std::vector<LineRead> out;
    for (size_t i = 0; i < reads.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < reads.size() && (reads[i].key || reads[i].text_key) && !later; ++j)
            later = reads[i].key ? reads[j].key == reads[i].key : reads[j].text_key == reads[i].text_key;
        if (!later)
            out.push_back(reads[i]);
    }
    return out;
}

// The lines kept for the next writing of a file.
void set_kept(const char* path, std::vector<KeptLine> kept)
{
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    kept_lines()[path] = std::move(kept);
}

// Settings files that are there but could not be read, by path, with the reason: the
// run goes on with the defaults, and nothing is written over the player's file.
std::map<std::string, std::string>& unread_files()
{
    static auto& unread = *new std::map<std::string, std::string>;
    return unread;
}

void set_unread(const char* path, const std::string& problem)
{
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    if (problem.empty())
        unread_files().erase(path);
    else
        unread_files()[path] = problem;
}

// The reason the file was not read, or empty when it was (or was missing).
std::string unread_problem(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    const auto found = unread_files().find(path);
    return found == unread_files().end() ? std::string() : found->second;
}

// What the last reading of each settings file did not take as written, by path.
std::map<std::string, std::vector<std::string>>& file_findings()
{
    static auto& findings = *new std::map<std::string, std::vector<std::string>>;
    return findings;
}

// How the player mends a settings file that could not be read.
std::string unread_mend(VorlDataFileStatus status)
{
    switch (status) {
    case kDataFileTooLarge:
        return "make it smaller, or remove it to start from the defaults, and start vorl again";
    case kDataFileNotRegular:
        return "remove it, or put a settings file in its place, and start vorl again";
    default:
        return "make it readable, or remove it to start from the defaults, and start vorl again";
    }
}

// One line of the file as the reader sees it: without its line end and outer blanks.
std::string trimmed(const char* line)
{
    std::string t(line, strcspn(line, "\r\n"));
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    return t;
}

} // namespace

std::string settings_file_path() { return std::string(data_dir()) + "settings.ini"; }

const char* pad_default_key_name(int button) { return button >= 0 && button < kPadButtons ? kPadKeyTable[button] : ""; }

const char* pad_button_suffix(int button)
{
    return button >= 0 && button < kPadButtons ? kPadKeyTable[16 + button] : "";
}

bool settings_lang_ok(const char* lang)
{
    return std::strpbrk(lang, "/\\") == nullptr && std::strcmp(lang, ".") != 0 && std::strcmp(lang, "..") != 0;
}

void settings_defaults(Settings* s)
{
    std::memset(s, 0, sizeof *s);
    for (const SettingRow& row : settings_rows()) {
        if (row.type == kSettingInt)
            s->*row.field = row.default_int;
        else
            settings_copy_text(settings_row_text(row, s), row.text_size, row.default_text);
    }
    for (int i = 0; i < kPadButtons; ++i)
        copy_text(s->keys[i], kPadKeyTable[i]);
}

namespace {

// settings_load_file without keeping its findings for the screens.
bool read_settings_file(Settings* s, const char* path, std::vector<std::string>* findings)
{
    settings_defaults(s);
    set_kept(path, {});
    set_unread(path, "");
    std::string text;
    const VorlDataFileStatus status = vorl_read_data_file(path, kSettingsMaxSize, &text);
    if (status != kDataFileRead) {
        if (status != kDataFileMissing) {
            // Written over, the file would lose what the player set there (a mod switched
            // off among it), so it stays as it is until the player mends it.
            const std::string problem = vorl_data_file_problem(status, kSettingsMaxSize);
            set_unread(path, problem + ": " + unread_mend(status));
            add_finding(findings, "%s is %s; using the default settings for this run and leaving the file as it is: %s",
                        path, problem.c_str(), unread_mend(status).c_str());
        }
        return false;
    }
    // Editors on Windows put a byte-order mark before the first key.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // A line longer than the buffer arrives in pieces, each read as a line of its own.
    std::vector<char> line(kSettingsModsBytes + 152);
    std::vector<char> value(kSettingsModsBytes);
    static const std::string format = " %63[^= \t] = %" + std::to_string(kSettingsModsBytes - 1) + "[^\r\n]%n";
    char key[64];
    std::vector<LineRead> reads;
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const size_t end = std::min({nl == std::string::npos ? text.size() : nl + 1, pos + line.size() - 1});
        std::memcpy(line.data(), text.data() + pos, end - pos);
        line[end - pos] = '\0';
        pos = end;
        int used = 0;
        const std::string shown = trimmed(line.data());
        if (shown.empty() || shown[0] == ';')
            continue;
        const int got = std::sscanf(line.data(), format.c_str(), key, value.data(), &used);
        if (got != 2) {
            // A known key with nothing after its '=' is passed over; any other line that
            // sets nothing stays in the file as the user wrote it.
            if (got == 1 && shown.find('=') != std::string::npos &&
                (int_key(key) || is_text_key(key) || pad_key_button(key) >= 0))
                continue;
            LineRead read;
            read.line = shown;
            read.no_key = got != 1 || shown.find('=') == std::string::npos;
            read.value = key;
            reads.push_back(std::move(read));
            continue;
        }
        // A load order cut would turn the mods cut off back on: never without a word.
        if (std::strchr("\r\n", line[size_t(used)]) == nullptr && std::strcmp(key, "mods") == 0)
            add_finding(findings, "%s: the mods value is longer than %d bytes; its end is lost", path,
                        kSettingsModsBytes - 1);
        LineRead read;
        if (!apply_line(s, key, value.data(), &read))
            read.value = key;
        else if (!read.key && !read.text_key)
            continue;
        read.line.assign(line.data(), strcspn(line.data(), "\r\n"));
        read.line.erase(0, read.line.find_first_not_of(" \t"));
        if (read.unreadable)
            s->*read.key->field = 0; // the default is put back once every line is read
        reads.push_back(std::move(read));
    }
    Settings defaults;
    settings_defaults(&defaults);
    reads = last_of_each(reads);
    for (const LineRead& r : reads) {
        if (r.key && r.unreadable)
            s->*r.key->field = defaults.*r.key->field;
    }
    clamp(s);
    std::vector<KeptLine> kept;
    report_untaken(path, *s, reads, &kept, findings);
    set_kept(path, std::move(kept));
    return true;
}

} // namespace

bool settings_load_file(Settings* s, const char* path, std::vector<std::string>& findings)
{
    std::vector<std::string> found_now;
    const bool opened = read_settings_file(s, path, &found_now);
    findings.insert(findings.end(), found_now.begin(), found_now.end());
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    file_findings()[path] = std::move(found_now);
    return opened;
}

std::vector<std::string> settings_file_findings()
{
    const std::string path = settings_file_path();
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    const auto found = file_findings().find(path);
    return found == file_findings().end() ? std::vector<std::string>() : found->second;
}

void settings_take_environment_file(Settings* s, const char* path)
{
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    std::vector<KeptLine>& kept = kept_lines()[path];
    for (const SettingRow& row : settings_rows()) {
        if (row.env == nullptr)
            continue;
        const char* name = row.env;
        const auto field = row.field;
        const char* text = env_text(name);
        if (text == nullptr)
            continue;
        const std::string keeping = "keeping " + std::to_string(s->*field);
        int asked = 0;
        if (!env_int_parse(text, &asked)) {
            const char* accepted = row.ranged ? row.shown : "0 or 1";
            vorl_say(stderr, "%s", env_unreadable_line(name, text, accepted, keeping.c_str()).c_str());
            continue;
        }
        const int used = settings_row_fit(row, asked);
        if (used != asked) {
            const std::string using_text = "using " + std::to_string(used);
            vorl_say(stderr, "%s",
                     env_outside_line(name, text, row.shown, using_text.c_str()).c_str());
        }
        // The file's own line, or the file's value in the written form, goes back to the
        // file while the setting holds the variable's value: the variable is for this run.
        const std::string key = row.key;
        std::string line = key + " = " + std::to_string(s->*field);
        for (auto k = kept.begin(); k != kept.end(); ++k) {
            if (k->key == key) {
                line = k->line;
                kept.erase(k);
                break;
            }
        }
        kept.push_back({key, line, used, ""});
        s->*field = used;
    }
}

void settings_take_environment(Settings* s) { settings_take_environment_file(s, settings_file_path().c_str()); }

void settings_fit_display(Settings* s, int display_width, int display_height)
{
    if (display_width > 0)
        s->width = std::min(s->width, std::max(display_width, 320));
    if (display_height > 0)
        s->height = std::min(s->height, std::max(display_height, 240));
}

void settings_load(Settings* s, std::vector<std::string>& findings)
{
    settings_load_file(s, settings_file_path().c_str(), findings);
    SDL_DisplayMode mode;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(0, &mode) == 0)
        settings_fit_display(s, mode.w, mode.h);
}

namespace {

// A text field holding a line break: written, it would end its line and start another.
bool breaks_line(const char* field, size_t size)
{
    const size_t n = strnlen(field, size);
    return std::find_if(field, field + n, [](char c) { return c == '\n' || c == '\r'; }) != field + n;
}

template <size_t N> bool breaks_line(const char (&field)[N]) { return breaks_line(field, N); }

} // namespace

bool settings_save_file(const Settings* s, const char* path, std::string& why)
{
    // Written beside the old file, synced and renamed over it, so a full disk, a crash or
    // a power loss never leaves a half-written or empty settings.ini behind.
    // A file removed since (to start from the defaults) is no longer the player's.
    struct stat st;
    const std::string unread = lstat(path, &st) == 0 ? unread_problem(path) : std::string();
    if (!unread.empty()) {
        why = std::string(path) + " is left as it is, the settings were not saved: it is " + unread;
        return false;
    }
    // A settings.ini the player made read-only stays as it is, as if written in place.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        why = std::string(path) + " is read-only; the settings were not saved";
        return false;
    }
    bool broken = false;
    for (const SettingRow& row : settings_rows()) {
        const char* value = row.type == kSettingText ? settings_row_text(row, s) : "";
        broken = broken || breaks_line(value, row.text_size);
    }
    for (int i = 0; i < kPadButtons; ++i)
        broken = broken || breaks_line(s->keys[i]);
    if (broken) {
        why = std::string("a setting's text holds a line break; ") + path + " not written";
        return false;
    }
    std::string text;
    std::vector<KeptLine> kept;
    {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        const auto found = kept_lines().find(path);
        if (found != kept_lines().end())
            kept = found->second;
    }
    // A setting still at the value used in place of the user's line keeps that line.
    const auto int_line = [&](const char* key, int value) {
        for (const KeptLine& k : kept) {
            if (k.key == key && k.used == value) {
                text += k.line + "\n";
                return;
            }
        }
        append(&text, "%s = %d\n", key, value);
    };
    // A refused pack name alone reads as no pack; after any other it leaves that one.
    const auto text_line = [&](const SettingRow& row) {
        const char* value = settings_row_text(row, s);
        const size_t n = strnlen(value, row.text_size - 1);
        for (const KeptLine& k : kept) {
            if (k.key == row.key && k.used_text == std::string(value, n)) {
                if (k.used_text != row.default_text)
                    append(&text, "%s = %.*s\n", row.key, int(n), value);
                text += k.line + "\n";
                return;
            }
        }
        append(&text, "%s = %.*s\n", row.key, int(n), value);
    };
    for (const SettingRow& row : settings_rows()) {
        if (row.comment)
            append(&text, "%s\n", row.comment);
        if (row.type == kSettingInt)
            int_line(row.key, s->*row.field);
        else
            text_line(row);
    }
    append(&text, "; keyboard: SDL key names\n");
    for (int i = 0; i < kPadButtons; ++i)
        append(&text, "key_%s = %.31s\n", pad_button_suffix(i), s->keys[i]);
    for (const KeptLine& k : kept) {
        if (k.key.empty())
            text += k.line + "\n";
    }
    // Through links to the file they name, as the memory card is written: a settings.ini kept
    // elsewhere through a link stays there and the link stays a link.
    if (write_file_in_place_durably(path, text.data(), text.size()))
        return true;
    const int error = errno;
    why = "can't write " + std::string(path) + " (" + std::strerror(error) + "); the settings were not saved";
    return false;
}

bool settings_save(const Settings* s, std::string& why)
{
    return settings_save_file(s, settings_file_path().c_str(), why);
}

bool settings_file_unread() { return !unread_problem(settings_file_path()).empty(); }

std::string settings_not_saved_message()
{
    const std::string unread = unread_problem(settings_file_path());
    if (!unread.empty())
        return "Settings not saved: " + settings_file_path() + " is " + unread +
            ". Until then it is left as it is and changes last for this run only.";
    return "Settings not saved: " + settings_file_path() +
        " can't be written (see the log). Changes last for this run only.";
}
