// The PluginApi table a mod's native plugin gets: logging into its mod's log, game memory
// by console address, the registries, native overrides, frame and draw callbacks, the
// host's Dear ImGui context, commands for scripts, toasts and the frame counter.
#include "port/mods/plugins/plugins.h"

#include "imgui.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/variable_registry.h"
#include "port/host/data_dir.h"
#include "port/mods/common/console_address.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"
#include "game/services/host_services.h"

// A plugin that draws must be built against the Dear ImGui the host draws with, and the
// header tells plugin authors which one that is.
static_assert(IMGUI_VERSION_NUM == VORL_PLUGIN_IMGUI_VERSION_NUM, "vorl_plugin.h names another Dear ImGui");
// Plugins are compiled apart from the host and reach each slot by its offset, so adding or
// dropping one must fail the build here. With 8-byte pointers the table is 18 * 8 = 144 bytes,
// version filling a whole slot.
static_assert(sizeof(PluginApi) == 18 * sizeof(void*), "the plugin table has 18 pointer-sized slots");

namespace {

// Holds 1023 characters and the terminator; a longer plugin log line is cut there.
constexpr size_t kLogLineSize = 1024;

// A table with the copy of the mod directory its mod_dir slot points into.
struct PluginTable {
    PluginApi api {};
    std::string mod_dir;
};

// Held by pointer so that a table keeps its address when the vector grows: plugins keep the
// PluginApi pointer, and mod_dir may point into the string object itself.
std::vector<std::unique_ptr<PluginTable>> g_tables;
// Leads from the table a plugin passes back to the mod whose log it writes.
std::map<const PluginApi*, ModRuntime*> g_plugin_owners;
// One namespace for all mods: a name registered again takes the newer command.
std::map<std::string, VorlPluginCommand> g_plugin_commands;

} // namespace

// load_plugin calls this once per plugin, so two plugins of one mod get separate tables with the
// same runtime. The runtime must not be null and must outlive its entry in g_plugin_owners, since
// plugin_log passes it on.
PluginApi* plugin_api_new(ModRuntime* runtime)
{
    auto table = std::make_unique<PluginTable>();
    table->mod_dir = runtime->dir;
    PluginApi& api = table->api;
    api.version = VORL_PLUGIN_API_VERSION;
    api.mod_dir = table->mod_dir.c_str();
    api.data_dir = data_dir();
    api.log = plugin_log;
    api.to_host = plugin_to_host;
    api.to_console = plugin_to_console;
    api.find_variable = plugin_find_variable;
    api.find_function = plugin_find_function;
    api.function_count = plugin_function_count;
    api.function_info = plugin_function_info;
    api.override_function = plugin_override_function;
    api.on_frame = plugin_on_frame;
    api.on_draw = plugin_on_draw;
    api.imgui_context = plugin_imgui_context;
    api.imgui_allocators = plugin_imgui_allocators;
    api.register_command = plugin_register_command;
    api.toast = plugin_toast;
    api.frame_count = plugin_frame_count;
    g_plugin_owners[&api] = runtime;
    // Only the owning pointer moves, not the table, so api still refers to it afterwards.
    g_tables.push_back(std::move(table));
    return &api;
}

VorlPluginCommand plugin_command(const char* name)
{
    // The lookup builds a std::string from name, so name must not be null.
    auto it = g_plugin_commands.find(name);
    return it == g_plugin_commands.end() ? nullptr : it->second;
}

void plugin_log(PluginApi* api, const char* format, ...)
{
    char line[kLogLineSize] = {};
    // A null format logs an empty line, from the zeroed buffer.
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
    }
    // An unknown table gives a null runtime: mod_log then prints the line under "?" and keeps it
    // in no mod's log.
    auto it = g_plugin_owners.find(api);
    mod_log(it == g_plugin_owners.end() ? nullptr : it->second, line);
}

void* plugin_to_host(uint32_t address)
{
    uint32_t offset = 0;
    return console_ram_offset(address, 1, &offset) ? g_arena + offset : nullptr;
}

uint32_t plugin_to_console(const void* pointer)
{
    const auto* p = static_cast<const uint8_t*>(pointer);
    // Zero stands for a pointer outside the arena.
    return arena_has_word(reinterpret_cast<uintptr_t>(p)) ? arena_console_address(p) : 0;
}

int plugin_find_variable(const char* name, uint32_t* address, uint32_t* size, void** host)
{
    // The outputs are written only when the name is found, and each may be null.
    const int index = game_variable_index(name);
    if (index < 0)
        return 0;
    const GameVariableRecord& v = g_game_variables[index];
    if (address != nullptr)
        *address = v.address;
    if (size != nullptr)
        *size = v.size;
    if (host != nullptr)
        *host = v.host;
    return 1;
}

void* plugin_find_function(const char* name)
{
    const int index = game_function_index(name);
    return index < 0 ? nullptr : g_game_functions[index].dispatch;
}

int plugin_function_count() { return kGameFunctionCount; }

const char* plugin_function_info(int index, const char** signature)
{
    // Valid indices run from 0 to plugin_function_count() - 1; otherwise signature is left
    // untouched.
    if (index < 0 || index >= kGameFunctionCount)
        return nullptr;
    if (signature != nullptr)
        *signature = g_game_functions[index].signature;
    return g_game_functions[index].name;
}

int plugin_override_function(const char* name, void* fn, void** previous)
{
    return hook_override_function_noinit(name, fn, previous);
}

void plugin_on_frame(VorlPluginCallback callback, void* user)
{
    // Null callbacks are dropped here, so none enters the list from a plugin.
    if (callback != nullptr)
        native_frame_callbacks.push_back(NativeCallback {callback, user});
}

void plugin_on_draw(VorlPluginCallback callback, void* user)
{
    if (callback != nullptr)
        native_draw_callbacks.push_back(NativeCallback {callback, user});
}

void* plugin_imgui_context() { return ImGui::GetCurrentContext(); }

void plugin_imgui_allocators(VorlImGuiAlloc* alloc, VorlImGuiFree* free, void** user)
{
    // Dear ImGui writes through all three pointers, so locals take the values and the caller may
    // pass null for any it doesn't want.
    ImGuiMemAllocFunc host_alloc = nullptr;
    ImGuiMemFreeFunc host_free = nullptr;
    void* host_user = nullptr;
    ImGui::GetAllocatorFunctions(&host_alloc, &host_free, &host_user);
    if (alloc != nullptr)
        *alloc = host_alloc;
    if (free != nullptr)
        *free = host_free;
    if (user != nullptr)
        *user = host_user;
}

void plugin_register_command(const char* name, VorlPluginCommand command)
{
    // A null command is not stored, as plugin_command returns null for an unregistered name.
    if (name != nullptr && command != nullptr)
        g_plugin_commands[name] = command;
}

void plugin_toast(const char* text, float seconds) { mods_toast(text, seconds); }

int plugin_frame_count() { return static_cast<int>(frame_count()); }

// Every PluginApi pointer handed out before dangles after this. Frame and draw callbacks are not
// cleared here.
void plugins_reset()
{
    g_plugin_commands.clear();
    g_plugin_owners.clear();
    g_tables.clear();
}
