#pragma once

// Native plugins of the mods: the table each one gets (its slot functions are here for
// the tests; plugins reach them only through the table) and the commands scripts call.
// Main thread only.

#include <cstdint>
#include <vector>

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
