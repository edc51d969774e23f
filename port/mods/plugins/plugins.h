#pragma once

// Native plugins of the mods: the table each one gets (its slot functions are here for
// the tests; plugins reach them only through the table) and the commands scripts call.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_id.h"
#include "base/owned_file.h"

#include "port/mods/plugins/vorl_plugin.h"

struct ModRuntime;

// The command registered under name by any mod's plugin, or null.
VorlPluginCommand plugin_command(const char* name);

// A new table for a plugin of runtime, filled and owned for the whole run.
PluginApi* plugin_api_new(ModRuntime* runtime);

void plugin_log(PluginApi* api, const char* format, ...) __attribute__((format(printf, 2, 3)));
void* plugin_to_host(uint32_t address);
uint32_t plugin_to_console(const void* pointer);
int plugin_find_variable(const char* name, uint32_t* address, uint32_t* size, void** host);
void* plugin_find_function(const char* name);
int plugin_function_count();
const char* plugin_function_info(int index, const char** signature);
int plugin_override_function(const char* name, void* fn, void** previous);
void plugin_on_frame(VorlPluginCallback callback, void* user);
void plugin_on_draw(VorlPluginCallback callback, void* user);
void* plugin_imgui_context();
void plugin_imgui_allocators(VorlImGuiAlloc* alloc, VorlImGuiFree* free, void** user);
void plugin_register_command(const char* name, VorlPluginCommand command);
void plugin_toast(const char* text, float seconds);
int plugin_frame_count();

// Whether the shared library in file (its bytes) exports name, read from its dynamic
// symbol table without loading it. False for anything not an ELF file.
bool plugin_file_exports(const std::vector<uint8_t>& file, const char* name);

// Forgets the tables and commands (the plugins stay loaded); for a fresh start in tests.
void plugins_reset();

// One .so file of a mod's plugins folder: open for the loader when it is to be loaded,
// else why not.
struct PluginPick {
    std::string file; // its name in the plugins folder
    VorlFd fd;
    std::string refused;
};

// What the start loads of the mod folder `dir` (which must still be `folder_id`, when
// that is known), judged as the check judges it: only regular files directly in the
// mod's own plugins folder, a real folder of it, opened without following a link and
// never one a mod's script made, wherever it was moved or linked since (by the kernel's
// identity of the file and of the folder). In file-name order; `folder_refused` says why
// none is loaded when the folder itself is refused.
struct ModPlugins {
    std::vector<PluginPick> files;
    std::string folder_refused;
};
ModPlugins mod_plugins_pick(const std::string& dir, const VorlFileId& folder_id = {});
