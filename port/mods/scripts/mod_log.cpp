// The mods' logs: every line goes to standard output (and to the program's watch) and the
// last lines of each mod stay for the overlay's Mods tab.
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"
#include "base/log.h"
#include "port/mods/common/text_case.h"

#include <lua.hpp>

#include <cstdio>
#include <map>
#include <string_view>

std::string mod_text_cut(const char* text, size_t length, size_t max)
{
    constexpr std::string_view kMark = "...";
    if (length <= max)
        return std::string(text, length);
    if (max < kMark.size())
        return std::string(kMark.substr(0, max));
    size_t keep = max - kMark.size();
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        keep--; // text[keep] begins the cut part: a character is never split
    return std::string(text, keep) + std::string(kMark);
}

namespace {

ModsLogWatch g_log_watch = nullptr;

// Characters a terminal doesn't show as themselves: C1 controls, invisible formatting,
// the marks and overrides that turn text around, line and paragraph separators, and
// noncharacters. C0 controls and DEL are bytes below 0x80.
constexpr char32_t kHidden[][2] = {
    {0x80, 0x9F},       {0xAD, 0xAD},       {0x61C, 0x61C},     {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0xE0000, 0xE007F},
};

bool hidden(char32_t c)
{
    if ((c & 0xFFFE) == 0xFFFE) // U+FFFE, U+FFFF and their likes in every plane
        return true;
    for (const auto& range : kHidden)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

// The character UTF-8 spells at the start of text and its length in bytes; 0 for a
// byte that begins none (a stray continuation, an overlong form, a surrogate, past
// U+10FFFF, cut short).
size_t utf8_character(std::string_view text, char32_t* out)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *out = c;
    return length;
}

void append_escape(std::string& out, const char* format, unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// A line's text (no line feed) as shown.
void append_shown(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const size_t length = byte >= 0x80 ? utf8_character(text.substr(i), &c) : 0;
        if (length == 0) {
            append_escape(out, "\\x%02X", byte);
            i++;
        } else if (hidden(c)) {
            append_escape(out, "\\u{%X}", static_cast<unsigned>(c));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

// Whether a line of the mod's scripts may still be shown, counting it; the first one
// dropped says so.
bool log_admits(ModRuntime& runtime, size_t bytes)
{
    if (runtime.call_depth == 0)
        return true; // the program's own line about the mod
    if (runtime.log_frame_lines < kModLogFrameLines && runtime.log_run_bytes + bytes <= kModLogRunBytes) {
        runtime.log_frame_lines++;
        runtime.log_run_bytes += bytes;
        return true;
    }
    if (runtime.log_dropped++ == 0)
        vorl_say(stdout, "[mod %s] logs more than %zu lines in a frame or %zu bytes in all: lines past that are "
                         "dropped\n",
                 text_shown(runtime.name).c_str(), kModLogFrameLines, kModLogRunBytes);
    return false;
}

} // namespace

std::string mod_text_shown_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const size_t feed = text.find('\n');
        append_shown(out, text.substr(0, feed));
        if (feed == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(feed + 1);
    }
}

void mod_log_dropped_say(ModRuntime& runtime)
{
    if (runtime.log_dropped > 0)
        mod_log(&runtime, std::to_string(runtime.log_dropped) + " lines of the mod's log were dropped");
}

void mods_set_log_watch(ModsLogWatch fn) { g_log_watch = fn; }

// The text comes from the mod (what a script logs, error messages quoting its values): all
// but printable UTF-8 is escaped, so it can't reach the terminal raw, and each of its lines
// is printed as a line of the mod's, never one that looks like the program's own. The Mods tab keeps it as one entry.
void mod_log(ModRuntime* runtime, const std::string& full)
{
    const std::string text = mod_text_shown_lines(mod_text_cut(full.data(), full.size(), kModLogLineBytes));
    if (runtime != nullptr && !log_admits(*runtime, text.size()))
        return;
    const std::string name = runtime ? text_shown(runtime->name) : "?";
    std::string_view rest = text;
    for (;;) {
        const size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        vorl_say(stdout, "[mod %s] %.*s\n", name.c_str(), static_cast<int>(line.size()), line.data());
        if (feed == std::string_view::npos)
            break;
        rest.remove_prefix(feed + 1);
    }
    std::fflush(stdout);
    if (g_log_watch != nullptr)
        g_log_watch(text.c_str());
    if (runtime == nullptr)
        return;
    runtime->log.push_back(text);
    while (runtime->log.size() > kModLogLines)
        runtime->log.pop_front();
}

namespace {

std::map<std::string, std::vector<std::string>>& early_lines()
{
    static auto& lines = *new std::map<std::string, std::vector<std::string>>;
    return lines;
}

} // namespace

void mod_log_early(const std::string& folder, const std::string& text)
{
    std::vector<std::string>& lines = early_lines()[folder];
    if (lines.size() < kModLogLines)
        lines.push_back(mod_text_cut(text.data(), text.size(), kModLogLineBytes));
}

std::vector<std::string> mod_log_early_take(const std::string& folder)
{
    const auto found = early_lines().find(folder);
    if (found == early_lines().end())
        return {};
    std::vector<std::string> lines = std::move(found->second);
    early_lines().erase(found);
    return lines;
}

void mod_log_early_clear() { early_lines().clear(); }

ModRuntime* mod_runtime_of(lua_State* L) { return *static_cast<ModRuntime**>(lua_getextraspace(L)); }

namespace {

// A number spelled as Lua's tostring does, without asking Lua for a string: a state at its
// memory cap could not make one, and the error would have nothing to catch it.
std::string number_text(lua_State* L)
{
    if (lua_isinteger(L, -1))
        return std::to_string(lua_tointeger(L, -1));
    char buf[64];
    std::snprintf(buf, sizeof buf, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, -1)));
    std::string text(buf);
    if (text.find_first_of(".eEni") == std::string::npos)
        text += ".0"; // looks like an integer
    return text;
}

} // namespace

// Only strings and numbers have a text here: calling __tostring outside a protected call
// could raise again, with nothing left to catch it.
std::string lua_error_text(lua_State* L)
{
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        return std::string(s, len);
    }
    if (type == LUA_TNUMBER)
        return number_text(L);
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}
