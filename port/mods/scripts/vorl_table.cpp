// The global table `vorl` of every mod state: the one interface between a mod script and
// the game. This file assembles it and holds the functions for events, the log, toasts
// and the clock; the others live in the files vorl_functions.h names. Each finds its mod
// through the state's extra space.
#include <lua.hpp>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "port/mods/scripts/script_runtime.h"
#include "port/mods/scripts/vorl_functions.h"
#include "game/services/host_services.h"

namespace {

constexpr double kDefaultToastSeconds = 3.0;
constexpr double kLongestToastSeconds = 3600.0;

// vorl.log(...), also the global print: the values as tostring spells them, one space apart.
// Only as much of them as a line keeps is gathered: a mod logging megabytes a call would
// otherwise spend its time copying text that is cut away.
int vorl_log(lua_State* L)
{
    const int n = lua_gettop(L);
    const size_t room = kModLogLineBytes + 1;
    std::string line;
    for (int i = 1; i <= n; i++) {
        size_t len = 0;
        const char* text = script_tolstring(L, i, &len);
        if (line.size() < room) {
            if (i > 1)
                line += ' ';
            line.append(text, std::min(len, room - std::min(room, line.size())));
        }
        lua_pop(L, 1);
    }
    mod_log(mod_runtime_of(L), mod_text_cut(line.data(), line.size(), kModLogLineBytes));
    return 0;
}

std::vector<HookEntry>* event_list(ModRuntime& runtime, const char* event)
{
    if (std::strcmp(event, "frame") == 0)
        return &runtime.frame_handlers;
    if (std::strcmp(event, "draw") == 0)
        return &runtime.draw_handlers;
    if (std::strcmp(event, "menu") == 0)
        return &runtime.menu_handlers;
    if (std::strcmp(event, "quit") == 0)
        return &runtime.quit_handlers;
    return nullptr;
}

// vorl.on(event, function)
int vorl_on(lua_State* L)
{
    const char* event = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    ModRuntime* runtime = mod_runtime_of(L);
    std::vector<HookEntry>* list = event_list(*runtime, event);
    if (list == nullptr)
        return luaL_error(L, "unknown event %s (frame, draw, menu, quit)", event);
    // Each one runs, and may fail and be logged, on every event.
    const size_t handlers = runtime->frame_handlers.size() + runtime->draw_handlers.size() +
        runtime->menu_handlers.size() + runtime->quit_handlers.size();
    if (handlers >= kModHandlers)
        return luaL_error(L, "too many handlers (a mod has %d at most)", static_cast<int>(kModHandlers));
    lua_settop(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    list->push_back(HookEntry {runtime, ref, 0});
    return 0;
}

// vorl.toast(text [, seconds]): the text up to its first zero byte, cut to what a toast holds.
int vorl_toast(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    // NaN and endless times show it for the longest time, not for an undefined one.
    const double asked = luaL_optnumber(L, 2, kDefaultToastSeconds);
    const double seconds = asked >= 0 ? std::min(asked, kLongestToastSeconds) : (asked < 0 ? 0.0 : kLongestToastSeconds);
    // Read no further than the cut: the text may be as long as a mod's longest.
    mods_toast(mod_text_cut(text, strnlen(text, kModToastBytes + 1), kModToastBytes).c_str(),
               static_cast<float>(seconds));
    return 0;
}

// vorl.frame(): completed game frames.
int vorl_frame(lua_State* L)
{
    lua_pushinteger(L, static_cast<int32_t>(frame_count()));
    return 1;
}

// vorl.time(): seconds since SDL started, in milliseconds' steps.
int vorl_time(lua_State* L)
{
    lua_pushnumber(L, static_cast<double>(SDL_GetTicks64()) / 1000.0);
    return 1;
}

// The vorl functions in the order the table lists them.
constexpr luaL_Reg kVorlFunctions[] = {
    {"hook", vorl_hook},
    {"call", vorl_call},
    {"functions", vorl_functions},
    {"sym", vorl_sym},
    {"on", vorl_on},
    {"log", vorl_log},
    {"toast", vorl_toast},
    {"frame", vorl_frame},
    {"time", vorl_time},
    {"read_file", vorl_read_file},
    {"write_file", vorl_write_file},
    {"save", vorl_save},
    {"load", vorl_load},
    {"plugin", vorl_plugin},
    {"address", vorl_address},
    {"read8", vorl_read8},
    {"read16", vorl_read16},
    {"read32", vorl_read32},
    {"read8s", vorl_read8s},
    {"read16s", vorl_read16s},
    {"read32s", vorl_read32s},
    {"write8", vorl_write8},
    {"write16", vorl_write16},
    {"write32", vorl_write32},
    {"read_bytes", vorl_read_bytes},
    {"write_bytes", vorl_write_bytes},
    {"read_string", vorl_read_string},
    {nullptr, nullptr},
};

// Room for every function of the table, its end marker aside.
constexpr int kVorlFieldRoom = int(sizeof kVorlFunctions / sizeof kVorlFunctions[0]) - 1;

} // namespace

void vorl_table_open(lua_State* L, const std::string& mod_dir)
{
    lua_createtable(L, 0, kVorlFieldRoom);
    luaL_setfuncs(L, kVorlFunctions, 0);
    vorl_ui_open(L);
    lua_setfield(L, -2, "ui");
    lua_pushlstring(L, mod_dir.data(), mod_dir.size());
    lua_setfield(L, -2, "dir");
    lua_pushinteger(L, 1);
    lua_setfield(L, -2, "version");
    lua_getfield(L, -1, "log");
    lua_setglobal(L, "print");
    // Lua names a function in an argument error by where it finds it among the loaded
    // modules when the call itself doesn't say (a function called through pcall): listed
    // there, the error says 'vorl.call' or 'vorl.ui.window' instead of '?'.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "vorl");
    lua_getfield(L, -2, "ui");
    lua_setfield(L, -2, "vorl.ui");
    lua_pop(L, 1);
    lua_setglobal(L, "vorl");
}
