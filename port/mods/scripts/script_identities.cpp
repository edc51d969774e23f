// How a script sees a table, function, userdata, thread or string as text: tostring and
// string.format's "%s" and "%p" name it by its type and a number given in the order first
// shown ("table: #3"), the same for the same object all run long, instead of the address
// the stock library prints. An address of the program's own functions would give a mod
// the program's layout in memory. For the same reason math.randomseed without arguments
// (which the stock library seeds from the state's address, and answers with the seeds)
// seeds from the system's random source, and so does the state's first seeding.
#include <lua.hpp>

#include <cstdint>

#include <random>
#include <string>
#include <string_view>

#include "port/mods/scripts/script_runtime.h"

namespace {

// The registry's key of the numbers given, the last number at 0.
const char kNumbersKey = 0;

void push_numbers(lua_State* L) { script_push_weak_keyed(L, &kNumbersKey); }

lua_Integer number_of(lua_State* L, int i)
{
    i = lua_absindex(L, i);
    push_numbers(L);
    lua_pushvalue(L, i);
    if (lua_rawget(L, -2) == LUA_TNUMBER) {
        const lua_Integer known = lua_tointeger(L, -1);
        lua_pop(L, 2);
        return known;
    }
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 0);
    const lua_Integer next = lua_tointeger(L, -1) + 1;
    lua_pop(L, 1);
    lua_pushinteger(L, next);
    lua_rawseti(L, -2, 0);
    lua_pushvalue(L, i);
    lua_pushinteger(L, next);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return next;
}

bool has_identity(lua_State* L, int i)
{
    switch (lua_type(L, i)) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
    case LUA_TTHREAD:
        return true;
    default:
        return false;
    }
}

// "#3": what "%p" shows of a value with an identity (a string's is its text's).
void push_identity(lua_State* L, int i) { lua_pushfstring(L, "#%I", number_of(L, i)); }

// "%p": the identity, or "(null)" for a value that has none, as a text for "%s".
void push_pointer_text(lua_State* L, int i)
{
    if (has_identity(L, i) || lua_type(L, i) == LUA_TSTRING)
        push_identity(L, i);
    else
        lua_pushliteral(L, "(null)");
}

int tostring_numbered(lua_State* L)
{
    luaL_checkany(L, 1);
    script_tolstring(L, 1, nullptr);
    return 1;
}

} // namespace

// Width and flags stay as written: the stock function checks and applies them.
void script_format_identities(lua_State* L)
{
    size_t length = 0;
    const char* format = luaL_checklstring(L, 1, &length);
    std::string rewritten;
    int arg = 1;
    for (size_t k = 0; k < length; k++) {
        if (format[k] != '%')
            continue;
        if (++k < length && format[k] == '%')
            continue;
        while (k < length && std::string_view("-+ #0123456789.").find(format[k]) != std::string_view::npos)
            k++;
        if (k >= length)
            break;
        ++arg;
        if (arg > lua_gettop(L))
            break;
        if (format[k] == 'p') {
            if (rewritten.empty())
                rewritten.assign(format, length);
            rewritten[k] = 's';
            push_pointer_text(L, arg);
            lua_replace(L, arg);
        } else if (format[k] == 's' && has_identity(L, arg)) {
            script_tolstring(L, arg, nullptr);
            lua_replace(L, arg);
        }
    }
    if (!rewritten.empty()) {
        lua_pushlstring(L, rewritten.data(), rewritten.size());
        lua_replace(L, 1);
    }
}

namespace {

// math.randomseed([x [, y]]): seeds given as texts are charged, as every math function's.
int randomseed_unseen(lua_State* L)
{
    if (lua_isnone(L, 1)) {
        std::random_device source;
        for (int i = 0; i < 2; i++)
            lua_pushinteger(L, static_cast<lua_Integer>((uint64_t {source()} << 32) | source()));
    }
    script_budget_spend(L, script_texts_length(L, 1));
    return script_call_wrapped(L);
}

} // namespace

const char* script_tolstring(lua_State* L, int i, size_t* length)
{
    i = lua_absindex(L, i);
    if (!has_identity(L, i))
        return luaL_tolstring(L, i, length); // no address in the text of these
    if (luaL_getmetafield(L, i, "__tostring") != LUA_TNIL) {
        lua_pop(L, 1); // the stock conversion calls it
        return luaL_tolstring(L, i, length);
    }
    const bool named = luaL_getmetafield(L, i, "__name") == LUA_TSTRING;
    const char* kind = named ? lua_tostring(L, -1) : luaL_typename(L, i);
    lua_pushfstring(L, "%s: #%I", kind, number_of(L, i));
    if (named)
        lua_remove(L, -2);
    return lua_tolstring(L, -1, length);
}

void script_identities_open(lua_State* L)
{
    lua_pushcfunction(L, &tostring_numbered);
    lua_setglobal(L, "tostring");
    lua_getglobal(L, LUA_MATHLIBNAME);
    script_wrap_field(L, "randomseed", &randomseed_unseen);
    lua_getfield(L, -1, "randomseed");
    lua_call(L, 0, 0);
    lua_pop(L, 1);
}
