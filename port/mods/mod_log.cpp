// The mods' logs: every line goes to standard output and the last lines of each mod stay
// for the overlay's Mods tab.
#include "port/mods/script_runtime.h"

#include <lua.hpp>

#include <cstdio>

void mod_log(ModRuntime* runtime, const std::string& text)
{
    std::printf("[mod %s] %s\n", runtime ? runtime->name.c_str() : "?", text.c_str());
    std::fflush(stdout);
    if (runtime == nullptr)
        return;
    runtime->log.push_back(text);
    while (runtime->log.size() > kModLogLines)
        runtime->log.pop_front();
}

ModRuntime* mod_runtime_of(lua_State* L)
{
    return *static_cast<ModRuntime**>(lua_getextraspace(L));
}

// Only strings and numbers have a text here: calling __tostring outside a protected call
// could raise again, with nothing left to catch it.
std::string lua_error_text(lua_State* L)
{
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t len = 0;
        lua_pushvalue(L, -1);  // lua_tolstring turns a number into a string in place
        const char* s = lua_tolstring(L, -1, &len);
        std::string text(s, len);
        lua_pop(L, 1);
        return text;
    }
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}
