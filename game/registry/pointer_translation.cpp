#include <cstring>

#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"

namespace {

constexpr size_t kViewPresetBytes = 28;

uint32_t read_console_word(uint32_t address)
{
    uint32_t w;
    std::memcpy(&w, arena_at(address), sizeof w);
    return w;
}

// A pointer into the heap half is as useless to these constant tables as one outside
// the arena: both become null and are counted.
void* translate_word(uint32_t word, int* outside)
{
    if (word == 0)
        return nullptr;
    uint32_t offset = word - kArenaConsoleBase;
    if (offset < kArenaRamSize)
        return g_arena + offset;
    ++*outside;
    return nullptr;
}

} // namespace

int arena_translate_pointers()
{
    int outside = 0;
    for (const PointerTableEntry& table : g_pointer_tables) {
        for (int32_t i = 0; i < table.count; i++)
            table.host[i] = translate_word(read_console_word(table.address + 4u * i), &outside);
    }
    // The seven words of each view; its reference coordinate (a host pointer) stays as it is.
    std::memcpy(&g_view_preset_map, arena_at(VAR_g_view_preset_map), kViewPresetBytes);
    std::memcpy(&g_view_preset_menu, arena_at(VAR_g_view_preset_menu), kViewPresetBytes);
    std::memcpy(&g_view_preset_intro, arena_at(VAR_g_view_preset_intro), kViewPresetBytes);
    return outside;
}
