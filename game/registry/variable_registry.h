#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

// The registry of every named game variable, read by the mods (the game never reads it).

struct GameVariableRecord {
    const char* name;
    uint32_t address;
    uint32_t size;
    void* host; // the host copy, or null when the variable lives in console memory
};

struct PointerTableEntry {
    uint32_t address;
    void** host;
    int32_t count;
};

inline constexpr int kGameVariableCount = 589;
inline constexpr int kPointerTableCount = 11;

// kGameVariableCount records followed by an all-zero record.
extern const GameVariableRecord g_game_variables[kGameVariableCount + 1];
extern const PointerTableEntry g_pointer_tables[kPointerTableCount];
// The records' indices in the byte order of their names, and in the order of their addresses.
extern const uint16_t g_game_variable_name_order[kGameVariableCount];
extern const uint16_t g_game_variable_address_order[kGameVariableCount];

// The variable of exactly that name, or null: what scripts, plugins and data files name.
// Usable from any thread.
inline const GameVariableRecord* game_variable_named(std::string_view name)
{
    const uint16_t* end = g_game_variable_name_order + kGameVariableCount;
    const uint16_t* at = std::lower_bound(g_game_variable_name_order, end, name, [](uint16_t i, std::string_view n) {
        return std::string_view(g_game_variables[i].name) < n;
    });
    return at != end && name == g_game_variables[*at].name ? &g_game_variables[*at] : nullptr;
}

// The variable at that console address (a VAR_ constant), or null: host code names
// variables as game code does, so a misspelt name does not compile.
inline const GameVariableRecord* game_variable_at(uint32_t address)
{
    const uint16_t* end = g_game_variable_address_order + kGameVariableCount;
    const uint16_t* at = std::lower_bound(g_game_variable_address_order, end, address,
                                          [](uint16_t i, uint32_t a) { return g_game_variables[i].address < a; });
    return at != end && g_game_variables[*at].address == address ? &g_game_variables[*at] : nullptr;
}

// Converts the executable's arrays of console pointers into their host copies and copies
// the view presets. Returns how many pointer words lay outside the console's 2 MiB of RAM.
int arena_translate_pointers();
