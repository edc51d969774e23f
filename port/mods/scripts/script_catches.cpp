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

// While it lives, co is the state the stop from outside ends (each coroutine has a count
// hook of its own).
class Running {
public:
    explicit Running(lua_State* co) : outer_(script_running_swap(co)) {}
    ~Running() { script_running_swap(outer_); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    lua_State* outer_;
};

// The coroutine a resume of value i runs, or L when it is none (the resume fails).
lua_State* coroutine_at(lua_State* L, int i)
{
    lua_State* co = lua_tothread(L, i);
    return co != nullptr ? co : L;
}

// coroutine.resume (the upvalue) with every argument.
int resume_charged(lua_State* L)
{
    script_budget_spend(L, kResumeCost);
    int results;
    {
        const Running running(coroutine_at(L, 1));
        results = script_call_wrapped(L);
    }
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
    int status;
    {
        const Running running(coroutine_at(L, lua_upvalueindex(2)));
        status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    }
    script_budget_spend(L, 0);
    if (status != LUA_OK)
        return lua_error(L);
    return lua_gettop(L);
}

// coroutine.wrap (the upvalue): the function it makes, resumed under the budget, with the
// coroutine it resumes (the stock function's upvalue) beside it.
int wrap_charged(lua_State* L)
{
    script_call_wrapped(L);
    // The stock function it made is on top; its first upvalue is the coroutine.
    if (lua_getupvalue(L, -1, 1) == nullptr)
        lua_pushnil(L);
    lua_pushcclosure(L, &wrapped_resume_charged, 2);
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
