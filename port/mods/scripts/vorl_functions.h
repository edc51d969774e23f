#pragma once

// The functions of the `vorl` table and of `vorl.ui`, each in the file named after what it
// reaches: vorl_table.cpp (the table, events, log, toast, clock), vorl_game.cpp (game
// functions, variables by name, plugin commands), vorl_memory.cpp (game memory by
// address), vorl_files.cpp (the mod's files and its save area), vorl_ui.cpp (interface).

struct lua_State;

// vorl_game.cpp
int vorl_hook(lua_State* L);
int vorl_call(lua_State* L);
int vorl_functions(lua_State* L);
int vorl_sym(lua_State* L);
int vorl_plugin(lua_State* L);

// vorl_files.cpp
int vorl_read_file(lua_State* L);
int vorl_write_file(lua_State* L);
int vorl_save(lua_State* L);
int vorl_load(lua_State* L);

// vorl_memory.cpp
int vorl_address(lua_State* L);
int vorl_read8(lua_State* L);
int vorl_read16(lua_State* L);
int vorl_read32(lua_State* L);
int vorl_read8s(lua_State* L);
int vorl_read16s(lua_State* L);
int vorl_read32s(lua_State* L);
int vorl_write8(lua_State* L);
int vorl_write16(lua_State* L);
int vorl_write32(lua_State* L);
int vorl_read_bytes(lua_State* L);
int vorl_write_bytes(lua_State* L);
int vorl_read_string(lua_State* L);

// vorl_ui.cpp: builds the vorl.ui table on top of the stack.
void vorl_ui_open(lua_State* L);
