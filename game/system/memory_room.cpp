// The room behind a pointer, for every kind of memory game code may be handed.
#include <cstdint>

#include "game/registry/arena.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"

namespace {

// Bytes from p to the end of the host copy it lies in, or 0 when it lies in none.
uint64_t host_copy_room(const uint8_t* p)
{
    for (int i = 0; i < kGameVariableCount; i++) {
        const auto copy = reinterpret_cast<uintptr_t>(g_game_variables[i].host);
        const HostCopyLayout& layout = g_host_copy_layouts[i];
        const uint64_t bytes = uint64_t {layout.host_stride} * layout.count;
        const auto at = reinterpret_cast<uintptr_t>(p);
        if (copy != 0 && at >= copy && at - copy < bytes)
            return bytes - (at - copy);
    }
    return 0;
}

} // namespace

uint64_t memory_room(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    if (b == nullptr)
        return 0;
    if (arena_has_word(reinterpret_cast<uintptr_t>(b))) {
        const uint8_t* end = heap_block_end_at(b);
        return static_cast<uint64_t>((end != nullptr ? end : g_arena + kArenaSize) - b);
    }
    return host_copy_room(b);
}
