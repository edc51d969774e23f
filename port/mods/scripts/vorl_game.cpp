// The vorl functions that reach the game's code through its registries: hooks on game
// functions, calls through their dispatch entries, variables and functions by name, and
// the native commands of the mods' plugins.
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/core/vsync.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/plugins/plugins.h"
#include "port/mods/scripts/call_buffers.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"
#include "port/mods/scripts/vorl_functions.h"

namespace {

constexpr int kPluginWords = 16;

// Set while a script's call of a frame-running function runs. The frames it runs fire the
// frame event again; a handler there that ran frames of its own would run them inside a
// frame the game has not finished (its counters and buffers halfway), and each such call
// nests one level deeper.
bool g_frame_call_running = false;

// Why a script may not call the function at this moment, or null when it may. A script is
// confined to console memory and the game's frames: the functions that open host files by
// a name the script could choose, or that reach the player's memory card, are for the
// game alone; one that ends frames runs them only where the game is between two frames.
const char* call_refusal(const GameFunctionRecord& r)
{
    if (r.reach & kReachFiles)
        return "it writes host files";
    if (r.reach & kReachCard)
        return "it reaches the memory card";
    if (!(r.reach & kReachFrames))
        return nullptr;
    if (script_event != ScriptEvent::kFrame && script_event != ScriptEvent::kFrameRunningHook)
        return "it runs frames of the game, so only a frame handler (or a hook on a function that runs frames) "
               "may call it";
    if (g_frame_call_running)
        return "it runs frames of the game, and a script's call of such a function runs already";
    return nullptr;
}

// Why the function can't run yet, or null when it can: before the console layer and the
// game's screen are up (main.lua's first run comes before both) a function that draws
// would write through ordering tables that don't exist, and one that waits for a blank
// would wait for ever.
const char* state_refusal(const GameFunctionRecord& r)
{
    if ((r.needs & kNeedsGraphics) && g_ot[0].org == nullptr)
        return "it draws, and the game's graphics are not set up yet";
    if ((r.needs & kNeedsVblank) && ZazE_Sys_GetLastTickTime() == 0 && !ZazE_Sys_GetFastForward())
        return "it waits for a vertical blank, and none ticks yet";
    return nullptr;
}

// Marks a script's call of a frame-running function as running.
class FrameCallScope {
public:
    explicit FrameCallScope(bool runs_frames) : marks_(runs_frames) { g_frame_call_running |= marks_; }
    ~FrameCallScope()
    {
        if (marks_)
            g_frame_call_running = false;
    }
    FrameCallScope(const FrameCallScope&) = delete;
    FrameCallScope& operator=(const FrameCallScope&) = delete;

private:
    bool marks_;
};

// A script's integer argument where booleans count as 1 and 0.
int64_t integer_or_boolean(lua_State* L, int arg)
{
    if (lua_type(L, arg) == LUA_TBOOLEAN)
        return lua_toboolean(L, arg) ? 1 : 0;
    return luaL_checkinteger(L, arg);
}

int push_name_and_signature(lua_State* L, const GameFunctionRecord& r)
{
    lua_createtable(L, 0, 2);
    lua_pushstring(L, r.name);
    lua_setfield(L, -2, "name");
    lua_pushstring(L, r.signature);
    lua_setfield(L, -2, "signature");
    return 1;
}

} // namespace

// vorl.hook(name, function)
int vorl_hook(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    const int index = game_function_index(name);
    if (index < 0)
        return luaL_error(L, "no game function named %s", name);
    ModRuntime* runtime = mod_runtime_of(L);
    if (hook_count_of(index, runtime) >= kHooksPerFunctionPerMod)
        return luaL_error(L, "%s has %d hooks of this mod already, as many as a mod may add", name,
                          kHooksPerFunctionPerMod);
    if (runtime->hooks >= kModHooks)
        return luaL_error(L, "too many hooks (a mod has %d at most)", static_cast<int>(kModHooks));
    lua_settop(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    hook_add(index, runtime, ref);
    return 0;
}

// vorl.call(name, ...): through the dispatch entry, so overrides and every mod's hooks
// (the caller's own too) run as for a call of the game. A pointer must name at least the
// memory the function uses there; a function that reaches past console memory and the
// game's frames is refused, with the reason.
int vorl_call(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const int index = game_function_index(name);
    if (index < 0)
        return luaL_error(L, "no game function named %s", name);
    const GameFunctionRecord& r = g_game_functions[index];
    if (const char* why = call_refusal(r))
        return luaL_error(L, "%s may not be called from a script: %s", name, why);
    if (const char* why = state_refusal(r))
        return luaL_error(L, "%s may not be called now: %s", name, why);
    // An argument's error names the game function and counts its own arguments, as the
    // script author reads them (vorl.call's first is the name).
    auto bad_argument = [&](unsigned k, const std::string& why) {
        return luaL_error(L, "vorl.call: bad argument #%d to %s (%s)", static_cast<int>(k) + 1, name, why.c_str());
    };
    uint64_t words[kHookWordCapacity] = {};
    for (unsigned k = 0; k < r.arg_count; k++) {
        const int arg = static_cast<int>(k) + 2;
        const int type = lua_type(L, arg);
        if (type == LUA_TNONE || type == LUA_TNIL)
            continue;
        if (type == LUA_TBOOLEAN) {
            words[k] = lua_toboolean(L, arg) ? 1 : 0;
            continue;
        }
        int whole = 0;
        const lua_Integer value = lua_tointegerx(L, arg, &whole);
        if (!whole)
            return bad_argument(k, type == LUA_TNUMBER ? "number has no integer representation"
                                                       : std::string("number expected, got ") + luaL_typename(L, arg));
        words[k] = static_cast<uint64_t>(value);
    }
    // Pointers once every count is known: a buffer's size may come from a later argument.
    for (unsigned k = 0; k < r.arg_count; k++) {
        std::string why;
        if (r.type_code[k + 1] == 'p' &&
            !script_pointer_for(index, static_cast<int>(k) + 1, static_cast<int64_t>(words[k]), words, &words[k], why))
            return bad_argument(k, why);
    }
    uint64_t result;
    {
        const GameCallDepth depth(L, name);
        const ScriptGameTime game_time(L);
        const FrameCallScope frames((r.reach & kReachFrames) != 0);
        result = r.invoker(r.dispatch, words);
    }
    script_game_call_end(L);
    const char letter = r.type_code[0];
    if (letter == 'v')
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(letter == 'p' ? host_to_console(result) : result));
    return 1;
}

// vorl.functions(): {name = ..., signature = ...} for every registered function.
int vorl_functions(lua_State* L)
{
    lua_createtable(L, kGameFunctionCount, 0);
    for (int i = 0; i < kGameFunctionCount; i++) {
        push_name_and_signature(L, g_game_functions[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// vorl.sym(name): where a variable's value lives (the handle of its host copy, or its
// console address) and its size (of a host copy, what scripts see of it), or a number
// naming a function; no values at all for an unknown name.
int vorl_sym(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const int variable = game_variable_index(name);
    if (variable >= 0) {
        const GameVariableRecord& v = g_game_variables[variable];
        if (v.host != nullptr) {
            lua_pushinteger(L, static_cast<lua_Integer>(host_to_console(reinterpret_cast<uintptr_t>(v.host))));
            lua_pushinteger(L, static_cast<lua_Integer>(host_copy_size(variable)));
            lua_pushliteral(L, "host");
        } else {
            lua_pushinteger(L, v.address);
            lua_pushinteger(L, v.size);
            lua_pushliteral(L, "ps1");
        }
        return 3;
    }
    const int function = game_function_index(name);
    if (function >= 0) {
        lua_pushinteger(L, static_cast<lua_Integer>(kFunctionHandleBase + uint64_t(function)));
        lua_pushinteger(L, 0);
        lua_pushliteral(L, "function");
        return 3;
    }
    return 0;
}

// vorl.plugin(command, ...): up to 16 integer values for a plugin's native command.
int vorl_plugin(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const VorlPluginCommand command = plugin_command(name);
    if (command == nullptr)
        return luaL_error(L, "no plugin command named %s", name);
    int64_t words[kPluginWords] = {};
    const int count = std::min(lua_gettop(L) - 1, kPluginWords);
    for (int k = 0; k < count; k++)
        words[k] = integer_or_boolean(L, k + 2);
    lua_pushinteger(L, command(words, count));
    return 1;
}
