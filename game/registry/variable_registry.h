#pragma once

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

// The variable of exactly that name, or null; a linear pass, usable from any thread.
inline const GameVariableRecord* game_variable_named(std::string_view name)
{
    for (const GameVariableRecord* v = g_game_variables; v->name != nullptr; ++v)
        if (name == v->name)
            return v;
    return nullptr;
}

// Converts the executable's arrays of console pointers into their host copies and copies
// the view presets. Returns how many pointer words lay outside the console's 2 MiB of RAM.
int arena_translate_pointers();
