// What could catch the error that ends a call past its budget and go on. Each coroutine
// counts its instructions afresh, so one that ends before its first look at the budget
// would never be charged, and the stock resume catches the error that ends a call inside
// the coroutine it resumed: every resume is charged and looks at the budget before and
// after, and a call that ran out of it in a coroutine ends in the resumer too. An error
// raised by the count hook runs xpcall's message handler with the hooks off: a handler
// looks at the budget before it runs.
#include <lua.hpp>

#include "port/mods/scripts/script_runtime.h"

namespace {

// About what the interpreter's own work of a resume and a yield costs, in instructions.
constexpr uint64_t kResumeCost = 100;

// coroutine.resume (the upvalue) with every argument.
int resume_charged(lua_State* L)
{
    script_budget_spend(L, kResumeCost);
    const int results = script_call_wrapped(L);
    script_budget_spend(L, 0);
    return results;
}

// The function coroutine.wrap made (the upvalue) with every argument: its error is passed
// on, unless the call ran out of its budget meanwhile, whose error then ends the caller.
int wrapped_resume_charged(lua_State* L)
{
    script_budget_spend(L, kResumeCost);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    script_budget_spend(L, 0);
    if (status != LUA_OK)
        return lua_error(L);
    return lua_gettop(L);
}

// coroutine.wrap (the upvalue): the function it makes, resumed under the budget.
int wrap_charged(lua_State* L)
{
    script_call_wrapped(L);
    lua_pushcclosure(L, &wrapped_resume_charged, 1);
    return 1;
}

// The message handler (the upvalue) of an xpcall, under the budget.
int message_handler_charged(lua_State* L)
{
    script_budget_spend(L, 0);
    return script_call_upvalue(L);
}

// xpcall (the upvalue) with its message handler under the budget.
int xpcall_charged(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &message_handler_charged, 1);
    lua_replace(L, 2);
    return script_call_wrapped(L);
}

void wrap(lua_State* L, const char* name, lua_CFunction fn) { script_wrap_field(L, name, fn); }

} // namespace

void script_catches_open(lua_State* L)
{
    lua_pushglobaltable(L);
    wrap(L, "xpcall", &xpcall_charged);
    lua_getfield(L, -1, LUA_COLIBNAME);
    wrap(L, "resume", &resume_charged);
    wrap(L, "wrap", &wrap_charged);
    lua_pop(L, 2);
}
