#include "port/mods/scripts/hooks.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/arena_stack.h"
#include "game/registry/function_registry.h"
#include "game/registry/pointer_uses.h"
#include "game/registry/variable_registry.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/scripts/call_buffers.h"

namespace {

// The metatable name that marks a userdata as a CallContext: `original` refuses any other
// value in its upvalue.
constexpr const char* kCallContextType = "vorl.CallContext";

bool g_initialised = false;
int g_game_call_depth = 0;
std::thread::id g_main_thread;
std::vector<std::vector<HookEntry>> g_hook_lists;
// Read without a lock by the vertical-blank, CD and audio threads.
std::array<std::atomic<void*>, kGameFunctionCount> g_current_impls;
std::map<std::string, int> g_function_index_map;

const GameFunctionRecord& record(int index) { return g_game_functions[index]; }

// The type letter of argument k (counted from 1), or of the result for k = 0.
char type_letter(int index, int k) { return record(index).type_code[k]; }

void apply_slot_rule(int index)
{
    const GameFunctionRecord& r = record(index);
    void* slot = nullptr;
    void* current = g_current_impls[index].load(std::memory_order_relaxed);
    if (!g_hook_lists[index].empty())
        slot = r.hook_thunk;
    else if (current != r.implementation)
        slot = current;
    r.hook_slot->store(slot, std::memory_order_release);
}

uint64_t run_native(int index, const uint64_t* words)
{
    return record(index).invoker(g_current_impls[index].load(std::memory_order_acquire), words);
}

// The form in which a word reaches a script at a place typed by letter.
int64_t pushed_form(char letter, uint64_t word)
{
    return static_cast<int64_t>(letter == 'p' ? host_to_console(word) : word);
}

// A pointer value from a hook at place k of the function (0: its result), checked as every
// pointer a script passes: it must name console memory or a host copy's handle with room
// for all the function uses there with this call's arguments, on every call of `original`.
// The one word taken as it was handed is a null pointer given back as 0: the game itself
// passed none there, and a 0 would otherwise name console memory's first byte.
bool hook_pointer_to_host(int index, int place, int64_t value, const uint64_t* words, bool handed_null,
                          uint64_t* out, std::string& why)
{
    if (handed_null && value == 0) {
        *out = 0;
        return true;
    }
    return script_pointer_for(index, place, value, words, out, why);
}

CallContext* push_call_context(lua_State* L)
{
    auto* ctx = static_cast<CallContext*>(lua_newuserdatauv(L, sizeof(CallContext), 0));
    if (luaL_newmetatable(L, kCallContextType)) {
        lua_pushliteral(L, "CallContext");
        lua_setfield(L, -2, "__name");
    }
    lua_setmetatable(L, -2);
    return ctx;
}

// The call context and the `original` bound to it, made inside a protected call: a state
// at its memory cap fails here with a Lua error instead of ending the program.
int make_call_context(lua_State* L)
{
    push_call_context(L);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, &hook_original, 1);
    return 2;
}

// A script's value for a pointer result of the function, as a host pointer: 0 is null
// (every pointer result may be null), anything else must name console memory; what it
// names is held to the result's kind with registry_result_fits.
bool result_pointer(int64_t value, uint64_t* host, std::string& why)
{
    ScriptMemory m;
    if (value == 0) {
        *host = 0;
        return true;
    }
    if (!script_memory_resolve(value, &m)) {
        why = "neither null nor a console address";
        return false;
    }
    if (m.variable >= 0) {
        why = "a game variable's host copy, where the function returns console memory";
        return false;
    }
    *host = reinterpret_cast<uintptr_t>(m.host);
    return true;
}

// The result word as the function's caller receives it: narrowed to the result's type
// and widened again, as the hook thunk returns it.
uint64_t narrowed_result(int index, uint64_t word)
{
    const std::string_view sig = record(index).signature;
    const bool is_signed = sig.rfind("s", 0) == 0;
    const int bits = sig.rfind("u8", 0) == 0 || sig.rfind("s8", 0) == 0 ? 8 : sig.rfind("s16", 0) == 0 || sig.rfind("u16", 0) == 0 ? 16 : 32;
    const uint64_t mask = (uint64_t {1} << bits) - 1;
    const uint64_t low = word & mask;
    if (is_signed && (low >> (bits - 1)) != 0)
        return low | ~mask;
    return low;
}

// The result word of a hook that returned normally with its value on top of L. False
// when a pointer result is not of the kind the function returns (a block of the game heap
// in use with room for what its caller reads, or null); message then holds why.
bool hook_result_word(lua_State* L, int index, const CallContext& ctx, uint64_t* word, std::string& message)
{
    const char letter = type_letter(index, 0);
    if (letter == 'v') {
        *word = 0;
        return true;
    }
    int64_t value = 0;
    bool given = true;
    switch (lua_type(L, -1)) {
    case LUA_TNIL:
    case LUA_TNONE:
        *word = ctx.result;
        given = false;
        break;
    case LUA_TBOOLEAN: value = lua_toboolean(L, -1) ? 1 : 0; break;
    default: {
        int isnum = 0;
        const lua_Integer v = lua_tointegerx(L, -1, &isnum);
        value = isnum ? v : 0;
        break;
    }
    }
    if (letter != 'p') {
        if (given)
            *word = static_cast<uint64_t>(value);
        const char* range_why = nullptr;
        if (registry_result_fits(index, ctx.words, narrowed_result(index, *word), &range_why))
            return true;
        message = "result " + std::to_string(value) + " refused: " + range_why;
        return false;
    }
    std::string why;
    const char* kind_why = nullptr;
    if ((!given || result_pointer(value, word, why)) && registry_result_fits(index, ctx.words, *word, &kind_why))
        return true;
    char buf[160];
    if (given)
        std::snprintf(buf, sizeof buf, "result 0x%llx refused: ", static_cast<unsigned long long>(value));
    else
        std::snprintf(buf, sizeof buf, "result of original refused: ");
    message = buf + (kind_why != nullptr ? std::string(kind_why) : why);
    return false;
}

// What the function's caller gets from a hook that failed after calling original: what
// original last returned, with the count it wrote for its caller as original left it
// (the hook may have changed it since); null when that result no longer fits its kind
// (the hook freed the block, say).
uint64_t recorded_result(int index, const CallContext& ctx)
{
    const int size_at = g_result_uses[index].size_at;
    if (size_at > 0 && ctx.size_recorded && ctx.words[size_at - 1] != 0)
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(ctx.words[size_at - 1])), &ctx.size_after_original,
                    sizeof ctx.size_after_original);
    return registry_result_fits(index, ctx.words, ctx.result, nullptr) ? ctx.result : 0;
}

void log_hook_error(ModRuntime* runtime, int index, const std::string& text)
{
    char line[512];
    std::snprintf(line, sizeof line, "error in hook %s (hook turned off): %s", record(index).name, text.c_str());
    mod_log(runtime, line, true);
}

} // namespace

void hooks_init()
{
    if (g_initialised)
        return;
    g_initialised = true;
    g_main_thread = std::this_thread::get_id();
    g_hook_lists.assign(kGameFunctionCount, {});
    for (int i = 0; i < kGameFunctionCount; i++) {
        g_current_impls[i].store(record(i).implementation, std::memory_order_relaxed);
        g_function_index_map.emplace(record(i).name, i);
    }
    g_hook_dispatcher.store(&hook_dispatch, std::memory_order_release);
}

void hooks_reset()
{
    for (int i = 0; i < kGameFunctionCount; i++) {
        g_current_impls[i].store(record(i).implementation, std::memory_order_relaxed);
        if (!g_hook_lists.empty())
            g_hook_lists[i].clear();
        record(i).hook_slot->store(nullptr, std::memory_order_release);
    }
}

int game_function_index(const char* name)
{
    if (name == nullptr)
        return -1;
    auto it = g_function_index_map.find(name);
    return it == g_function_index_map.end() ? -1 : it->second;
}

int game_variable_index(const char* name)
{
    if (name == nullptr)
        return -1;
    const GameVariableRecord* v = game_variable_named(name);
    return v == nullptr ? -1 : static_cast<int>(v - g_game_variables);
}

int hook_override_function_noinit(const char* name, void* fn, void** previous)
{
    const int index = game_function_index(name);
    if (index < 0 || fn == nullptr)
        return -1;
    if (previous != nullptr)
        *previous = g_current_impls[index].load(std::memory_order_relaxed);
    g_current_impls[index].store(fn, std::memory_order_release);
    apply_slot_rule(index);
    return 0;
}

int hook_override_function(const char* name, void* fn, void** previous)
{
    hooks_init();
    return hook_override_function_noinit(name, fn, previous);
}

void hook_add(int function_index, ModRuntime* runtime, int32_t ref)
{
    g_hook_lists[function_index].push_back(HookEntry {runtime, ref, 0});
    runtime->hooks++;
    apply_slot_rule(function_index);
}

int hook_count_of(int function_index, const ModRuntime* runtime)
{
    const std::vector<HookEntry>& list = g_hook_lists[function_index];
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const HookEntry& e) { return e.runtime == runtime; }));
}

GameCallDepth::GameCallDepth(lua_State* L, const char* function)
{
    if (g_game_call_depth >= kGameCallDepth)
        luaL_error(L, "%s not called: the script's calls into the game nest %d deep already", function, kGameCallDepth);
    if (arena_stack_room() < kGameCallStackRoom)
        luaL_error(L, "%s not called: the game's stack in console memory has %d bytes left", function,
                   static_cast<int>(arena_stack_room()));
    g_game_call_depth++;
}

GameCallDepth::~GameCallDepth() { g_game_call_depth--; }

void* hook_current_impl(int function_index) { return g_current_impls[function_index].load(std::memory_order_acquire); }

int hook_count(int function_index)
{
    return g_hook_lists.empty() ? 0 : static_cast<int>(g_hook_lists[function_index].size());
}

uint64_t hook_dispatch(int function_index, const uint64_t* args, int count)
{
    uint64_t words[kHookWordCapacity] = {};
    count = std::clamp(count, 0, kHookWordCapacity);
    if (args != nullptr)
        std::copy(args, args + count, words);
    if (std::this_thread::get_id() != g_main_thread)
        return run_native(function_index, words);
    const int last = static_cast<int>(g_hook_lists[function_index].size()) - 1;
    return hook_run(function_index, last, words, count);
}

namespace {

// Runs the hook at list position pos. True with the call's result when the hook answered
// it (or failed after calling original); false when it failed before, and the hook below
// is to answer with the same words.
bool run_hook_at(int index, int pos, const uint64_t* words, int count, uint64_t* answer)
{
    // Copied: the hook may add hooks and move the list.
    const HookEntry entry = g_hook_lists[index][pos];
    lua_State* L = entry.runtime->L;
    if (!lua_checkstack(L, count + 4))
        return false;
    const int top = lua_gettop(L);

    lua_pushcfunction(L, &make_call_context);
    if (lua_pcall(L, 0, 2, 0) != LUA_OK) {
        const std::string error = lua_error_text(L);
        lua_settop(L, top);
        log_hook_error(entry.runtime, index, error);
        g_hook_lists[index][pos].disabled = 1;
        return false;
    }
    auto* ctx = static_cast<CallContext*>(lua_touserdata(L, top + 1));
    *ctx = CallContext {};
    ctx->function_index = static_cast<uint32_t>(index);
    ctx->next_level = pos - 1;
    ctx->count = count;
    std::copy(words, words + count, ctx->words);

    lua_rawgeti(L, LUA_REGISTRYINDEX, entry.ref);
    lua_rotate(L, top + 2, 1); // the hook, then its original
    for (int k = 1; k <= count; k++)
        lua_pushinteger(L, pushed_form(type_letter(index, k), words[k - 1]));

    std::string error;
    uint64_t result = 0;
    bool ok;
    {
        const ScriptEventScope event((record(index).reach & kReachFrames) ? ScriptEvent::kFrameRunningHook
                                                                          : ScriptEvent::kHook);
        ok = script_pcall(L, count + 1, 1) == LUA_OK;
    }
    if (!ok)
        error = lua_error_text(L);
    else
        ok = hook_result_word(L, index, *ctx, &result, error);
    const bool original_called = ctx->original_called != 0;
    if (!ok && original_called)
        result = recorded_result(index, *ctx);
    ctx->finished = 1;
    lua_settop(L, top);
    if (!ok) {
        log_hook_error(entry.runtime, index, error);
        g_hook_lists[index][pos].disabled = 1;
    }
    *answer = result;
    return ok || original_called;
}

} // namespace

// A loop, not a recursion: a hook that fails before calling original hands the call to
// the one below from here, so however many hooks fail, the C stack holds one of them.
uint64_t hook_run(int index, int level, const uint64_t* words, int count)
{
    for (int pos = level;; pos--) {
        const std::vector<HookEntry>& list = g_hook_lists[index];
        // A hook whose mod spent its frame's worth is passed over, as a turned-off one,
        // until the next frame.
        pos = std::min(pos, static_cast<int>(list.size()) - 1);
        while (pos >= 0 && (list[pos].disabled || script_frame_budget_spent(*list[pos].runtime)))
            pos--;
        if (pos < 0)
            return run_native(index, words);
        uint64_t answer = 0;
        if (run_hook_at(index, pos, words, count, &answer))
            return answer;
    }
}

int hook_original(lua_State* L)
{
    auto* ctx = static_cast<CallContext*>(luaL_testudata(L, lua_upvalueindex(1), kCallContextType));
    if (ctx == nullptr)
        return luaL_error(L, "original: no call context");
    if (ctx->finished)
        return luaL_error(L, "original called after its hook returned");
    const int index = static_cast<int>(ctx->function_index);
    uint64_t words[kHookWordCapacity];
    std::copy(std::begin(ctx->words), std::end(ctx->words), words);

    const int given = std::min(lua_gettop(L), static_cast<int>(ctx->count));
    int64_t values[kHookWordCapacity] = {};
    for (int k = 1; k <= given; k++) {
        values[k - 1] = lua_type(L, k) == LUA_TBOOLEAN ? (lua_toboolean(L, k) ? 1 : 0) : luaL_checkinteger(L, k);
        if (type_letter(index, k) != 'p')
            words[k - 1] = static_cast<uint64_t>(values[k - 1]);
    }
    // Pointers once every count is known: a buffer's size may come from a later argument,
    // so each pointer is checked, given again or not, against this call's counts.
    for (int k = 1; k <= ctx->count; k++) {
        if (type_letter(index, k) != 'p')
            continue;
        const int64_t value = k <= given ? values[k - 1] : pushed_form('p', ctx->words[k - 1]);
        std::string why;
        if (!hook_pointer_to_host(index, k, value, words, ctx->words[k - 1] == 0, &words[k - 1], why))
            return luaL_argerror(L, k, why.c_str());
    }

    uint64_t result;
    {
        const GameCallDepth depth(L, "original");
        const ScriptGameTime game_time(L);
        result = hook_run(index, ctx->next_level, words, ctx->count);
    }
    ctx->original_called = 1;
    ctx->result = result;
    if (const int size_at = g_result_uses[index].size_at; size_at > 0 && ctx->words[size_at - 1] != 0) {
        std::memcpy(&ctx->size_after_original, reinterpret_cast<const void*>(static_cast<uintptr_t>(ctx->words[size_at - 1])),
                    sizeof ctx->size_after_original);
        ctx->size_recorded = 1;
    }
    script_game_call_end(L);
    const char letter = type_letter(index, 0);
    if (letter == 'v')
        return 0;
    lua_pushinteger(L, pushed_form(letter, result));
    return 1;
}
