// The global table `vorl` of every mod state: the functions through which a script logs,
// reacts to events and hooks game functions. Each finds its mod through the state's
// extra space.
#include <lua.hpp>

#include <cstring>
#include <string>

#include "port/mods/hooks.h"
#include "port/mods/script_runtime.h"

namespace {

// vorl.log(...), also the global print: the values as tostring spells them, one space apart.
int vorl_log(lua_State* L)
{
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        if (i > 1)
            luaL_addchar(&b, ' ');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* line = lua_tolstring(L, -1, &len);
    mod_log(mod_runtime_of(L), std::string(line, len));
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
    lua_settop(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    list->push_back(HookEntry {runtime, ref, 0});
    return 0;
}

// vorl.hook(name, function)
int vorl_hook(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const int index = game_function_index(name);
    if (index < 0)
        return luaL_error(L, "no game function named %s", name);
    lua_settop(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    hook_add(index, mod_runtime_of(L), ref);
    return 0;
}

// The vorl functions in the order the table lists them.
constexpr luaL_Reg kVorlFunctions[] = {
    {"hook", vorl_hook},
    {"on", vorl_on},
    {"log", vorl_log},
    {nullptr, nullptr},
};

constexpr int kVorlFieldRoom = 27;
constexpr int kVorlUiFieldRoom = 12;

} // namespace

void vorl_table_open(lua_State* L, const std::string& mod_dir)
{
    lua_createtable(L, 0, kVorlFieldRoom);
    luaL_setfuncs(L, kVorlFunctions, 0);
    lua_createtable(L, 0, kVorlUiFieldRoom);
    lua_setfield(L, -2, "ui");
    lua_pushlstring(L, mod_dir.data(), mod_dir.size());
    lua_setfield(L, -2, "dir");
    lua_pushinteger(L, 1);
    lua_setfield(L, -2, "version");
    lua_getfield(L, -1, "log");
    lua_setglobal(L, "print");
    lua_setglobal(L, "vorl");
}
