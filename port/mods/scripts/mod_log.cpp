// The mods' logs: every line goes to standard output (and to the program's watch) and the
// last lines of each mod stay for the overlay's Mods tab.
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"
#include "base/log.h"
#include "base/log_gate.h"
#include "port/mods/common/text_case.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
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

// A mod's name as its lines show it: cut short, so a long mod.ini name can't multiply
// what a line costs, and escaped.
std::string name_shown(const ModRuntime* runtime)
{
    return runtime ? text_shown(mod_text_cut(runtime->name.data(), runtime->name.size(), kModNameBytes)) : "?";
}

// The mod whose call runs innermost on this thread, and whether mod_log is writing a line
// it has counted already.
thread_local ModRuntime* t_running = nullptr;
thread_local bool t_counted = false;

// Whether `lines` more lines of `bytes` in all may still be shown for the mod, counting
// them; the first one dropped puts the mod's notice in `notice`.
bool log_charge(ModRuntime& runtime, size_t lines, size_t bytes, std::string& notice)
{
    if (runtime.log_frame_lines + lines <= kModLogFrameLines && runtime.log_run_bytes + bytes <= kModLogRunBytes) {
        runtime.log_frame_lines += lines;
        runtime.log_run_bytes += bytes;
        return true;
    }
    if (runtime.log_dropped == 0) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "[mod %s] logs more than %zu lines in a frame or %zu bytes in all: lines past that are "
                      "dropped\n",
                      name_shown(&runtime).c_str(), kModLogFrameLines, kModLogRunBytes);
        notice = line;
    }
    runtime.log_dropped += lines;
    return false;
}

// Whether the lines of the mod's scripts may still be shown, counting them as written
// (`bytes` with their prefixes and line feeds); the first one dropped says so.
bool log_admits(ModRuntime& runtime, size_t lines, size_t bytes, bool theirs)
{
    if (runtime.call_depth == 0 && !theirs)
        return true; // the program's own line about the mod
    std::string notice;
    const bool admitted = log_charge(runtime, lines, bytes, notice);
    if (!notice.empty())
        vorl_say(stdout, "%s", notice.c_str());
    return admitted;
}

// The log's gate: a line the game writes while a mod's call runs on this thread is the
// mod's, held to its bounds like its own lines (which mod_log counted already).
bool mod_call_gate(std::string_view shown, std::string& notice)
{
    if (t_running == nullptr || t_counted)
        return true;
    const size_t feeds = size_t(std::count(shown.begin(), shown.end(), '\n'));
    return log_charge(*t_running, std::max<size_t>(feeds, 1), shown.size(), notice);
}

// Marks mod_log's own writes for as long as it lives.
class CountedLines {
public:
    CountedLines() : outer_(t_counted) { t_counted = true; }
    ~CountedLines() { t_counted = outer_; }
    CountedLines(const CountedLines&) = delete;
    CountedLines& operator=(const CountedLines&) = delete;

private:
    bool outer_;
};

} // namespace

ModCallScope::ModCallScope(ModRuntime& runtime) : outer_(t_running)
{
    static const bool gated = (vorl_log_set_gate(&mod_call_gate), true);
    (void)gated;
    t_running = &runtime;
}

ModCallScope::~ModCallScope() { t_running = outer_; }

void mod_log_dropped_say(ModRuntime& runtime)
{
    if (runtime.log_dropped > 0)
        mod_log(&runtime, std::to_string(runtime.log_dropped) + " lines of the mod's log were dropped");
}

void mods_set_log_watch(ModsLogWatch fn) { g_log_watch = fn; }

// The text comes from the mod (what a script logs, error messages quoting its values): all
// but printable UTF-8 is escaped, so it can't reach the terminal raw, and each of its lines
// is printed as a line of the mod's, never one that looks like the program's own. The Mods tab keeps it as one entry.
void mod_log(ModRuntime* runtime, const std::string& full, bool theirs)
{
    const CountedLines counted;
    const std::string text = text_shown_lines(mod_text_cut(full.data(), full.size(), kModLogLineBytes));
    const std::string name = name_shown(runtime);
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    const size_t prefix = std::string_view("[mod ] ").size() + name.size();
    if (runtime != nullptr && !log_admits(*runtime, lines, lines * (prefix + 1) + text.size() - (lines - 1), theirs))
        return;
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
