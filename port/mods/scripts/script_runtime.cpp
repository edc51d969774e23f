// Every enabled mod's runtime: its main.lua run once in a state of its own, then its
// handlers of the frame, draw, menu and quit events.
#include "port/mods/scripts/script_runtime.h"

#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "port/mods/scripts/hooks.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/plugins/plugins.h"
#include "port/mods/common/text_case.h"

// Holding each record by pointer lets the vector grow without moving a ModRuntime, so references
// to one and the runtime pointers in HookEntry stay good until mods_scripts_reset.
std::vector<std::unique_ptr<ModRuntime>> mod_runtimes;
std::vector<NativeCallback> native_frame_callbacks;
std::vector<NativeCallback> native_draw_callbacks;
bool ui_allowed = false;
ScriptEvent script_event = ScriptEvent::kStart;

namespace {

namespace fs = std::filesystem;

// A failed status query counts as no file and throws nothing; a directory of that name counts as
// present.
bool main_lua_exists(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

// main.lua compiled and run in one call into the mod: its compiling counts against the
// call's limits too.
int compile_and_run_main(lua_State* L)
{
    const std::string dir = lua_tostring(L, 1);
    const std::string path = lua_tostring(L, 2);
    // Both paths are copied first, since clearing the stack leaves Lua free to collect the strings
    // behind the pointers.
    lua_settop(L, 0);
    if (script_load_text_file(L, dir, path) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

void run_main_lua(ModRuntime& runtime, const std::string& path)
{
    lua_State* L = runtime.L;
    lua_pushcfunction(L, &compile_and_run_main);
    lua_pushstring(L, runtime.dir.c_str());
    lua_pushstring(L, path.c_str());
    // A failure doesn't undo what main.lua did before it: handlers already in the runtime's lists
    // still fire, as handlers_fire never looks at main_failed.
    if (script_pcall(L, 2, 0) != LUA_OK) {
        mod_log(&runtime, "main.lua: " + lua_error_text(L), true);
        lua_pop(L, 1);
        runtime.main_failed = true;
    }
}

void start_mod(const Mod& mod)
{
    auto owned = std::make_unique<ModRuntime>();
    ModRuntime& runtime = *owned;
    runtime.name = mod.name;
    runtime.folder = mod.folder;
    runtime.dir = (fs::path(mods_dir()) / mod.folder).string();
    runtime.folder_id = mod.folder_id;
    mod_runtimes.push_back(std::move(owned));
    // These go straight into the log because they were already printed when noted; mod_log would
    // print them twice.
    for (std::string& line : mod_log_early_take(mod.folder))
        runtime.log.push_back(std::move(line));
    for (const ModNote& note : mod.notes)
        mod_log(&runtime, text_shown(note.path) + ": " + note.message);
    // First, so that the commands the plugins register are there for the script's first line.
    mod_load_plugins(runtime);

    const std::string main_lua = (fs::path(runtime.dir) / "main.lua").string();
    // Without main.lua the runtime stays listed with a null L, for its log, its plugins and their
    // quit functions.
    if (!main_lua_exists(main_lua))
        return;
    runtime.L = script_state_new(runtime);
    if (runtime.L == nullptr) {
        mod_log(&runtime, "main.lua: not enough memory");
        runtime.main_failed = true;
        return;
    }
    run_main_lua(runtime, main_lua);
}

void call_native(const std::vector<NativeCallback>& callbacks)
{
    // By position, so that a callback that adds another doesn't break the loop.
    for (size_t i = 0; i < callbacks.size(); i++)
        callbacks[i].fn(callbacks[i].user);
}

} // namespace

ModStartProblems mod_start_problems(const std::string& folder)
{
    for (const auto& runtime : mod_runtimes) {
        if (runtime->folder == folder)
            return {runtime->main_failed, runtime->plugins_failed};
    }
    // A folder with no runtime, such as a disabled mod's, gets the empty result.
    return {};
}

void mods_start_scripts(const char* mods)
{
    hooks_init();
    for (const Mod& mod : mods_list(mods))
        if (mod.enabled)
            start_mod(mod);
}

void handlers_fire(std::vector<HookEntry>& handlers)
{
    // By position, the length read anew: a handler may add handlers to this very list. A
    // mod whose calls spent their frame's worth is passed over until the next frame.
    for (size_t i = 0; i < handlers.size(); i++) {
        if (handlers[i].disabled || script_frame_budget_spent(*handlers[i].runtime))
            continue;
        // A copy, because a handler that grows the list may move its entries; the failure path
        // indexes the list anew for the same reason.
        const HookEntry entry = handlers[i];
        lua_State* L = entry.runtime->L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.ref);
        if (script_pcall(L, 0, 0) == LUA_OK)
            continue;
        char line[512];
        // The prefix takes 28 of the 511 usable bytes, so an error text is cut after 483.
        std::snprintf(line, sizeof line, "error (handler turned off): %s", lua_error_text(L).c_str());
        mod_log(entry.runtime, line, true);
        lua_pop(L, 1);
        handlers[i].disabled = 1;
    }
}

void mods_frame()
{
    const ScriptEventScope event(ScriptEvent::kFrame);
    script_frame_shown();
    // Handlers passed over last frame get their turn again here. The draw event doesn't renew the
    // budgets, so it runs on what this event leaves.
    script_frame_budgets_reset();
    for (size_t i = 0; i < mod_runtimes.size(); i++)
        handlers_fire(mod_runtimes[i]->frame_handlers);
    call_native(native_frame_callbacks);
}

void mods_draw()
{
    const ScriptEventScope event(ScriptEvent::kDraw);
    ui_allowed = true;
    for (size_t i = 0; i < mod_runtimes.size(); i++) {
        mod_ui_ledger_reset(*mod_runtimes[i]);
        handlers_fire(mod_runtimes[i]->draw_handlers);
    }
    // Still inside the ui_allowed span, after the Lua handlers of every mod.
    call_native(native_draw_callbacks);
    ui_allowed = false;
}

// Goes back to false once the last draw handler has been turned off by an error, if no native
// callback is registered; a spent budget doesn't count.
bool mods_have_draw()
{
    if (!native_draw_callbacks.empty())
        return true;
    for (const auto& runtime : mod_runtimes)
        for (const HookEntry& h : runtime->draw_handlers)
            if (!h.disabled)
                return true;
    return false;
}

void mods_quit()
{
    const ScriptEventScope event(ScriptEvent::kQuit);
    // Without this a mod that spent its last frame's worth would have its quit handlers passed
    // over.
    script_frame_budgets_reset();
    for (size_t i = 0; i < mod_runtimes.size(); i++) {
        ModRuntime& runtime = *mod_runtimes[i];
        handlers_fire(runtime.quit_handlers);
        for (void (*quit)() : runtime.plugin_quit_functions)
            quit();
        // Last for each mod, so that lines dropped during its own quit work are counted.
        mod_log_dropped_say(runtime);
    }
}

void mods_scripts_reset()
{
    hooks_reset();
    // States are closed before the records go, as each record owns the arena its state's memory
    // lies in.
    for (auto& runtime : mod_runtimes)
        if (runtime->L != nullptr)
            script_state_close(runtime->L);
    mod_runtimes.clear();
    // The callbacks point at plugin functions, so the lists are emptied before plugins_reset.
    native_frame_callbacks.clear();
    native_draw_callbacks.clear();
    plugins_reset();
    mod_log_early_clear();
    ui_allowed = false;
    script_event = ScriptEvent::kStart;
}
