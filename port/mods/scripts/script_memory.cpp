// What a script's pointer values name: console RAM by its console addresses, the host
// copies of game variables at their handles.
#include "port/mods/scripts/script_memory.h"

#include <vector>

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"
#include "port/mods/common/console_address.h"
#include "port/mods/common/host_pointers.h"

namespace {

struct HostExtent {
    uintptr_t start;
    uintptr_t end; // of the host bytes behind what scripts see
    uint64_t handle; // where scripts see its first byte
    int variable;
};

// The host copies of the registered variables, made once on first use.
const std::vector<HostExtent>& host_extents()
{
    static const std::vector<HostExtent> extents = [] {
        std::vector<HostExtent> found;
        for (int i = 0; i < kGameVariableCount; i++) {
            const GameVariableRecord& v = g_game_variables[i];
            if (v.host != nullptr && host_copy_size(i) > 0 && host_copy_size(i) < kHostHandleStride) {
                const auto start = reinterpret_cast<uintptr_t>(v.host);
                found.push_back(
                    {start, start + host_copy_host_room(i, 0), kHostHandleBase + uint64_t(i) * kHostHandleStride, i});
            }
        }
        return found;
    }();
    return extents;
}

} // namespace

bool script_value_of(uint64_t word, uint64_t* value)
{
    if (arena_has_word(word)) {
        *value = arena_console_address(reinterpret_cast<const uint8_t*>(word));
        return true;
    }
    for (const HostExtent& e : host_extents()) {
        size_t offset = 0;
        if (word >= e.start && word < e.end &&
            host_copy_offset(e.variable, reinterpret_cast<const uint8_t*>(word), &offset)) {
            *value = e.handle + offset;
            return true;
        }
    }
    return false;
}

uint64_t host_to_console(uint64_t word)
{
    uint64_t value = 0;
    return script_value_of(word, &value) ? value : 0;
}

bool script_memory_resolve(int64_t value, ScriptMemory* out)
{
    const auto v = static_cast<uint64_t>(value);
    if (uint32_t offset = 0; console_ram_offset(v, 1, &offset)) {
        *out = {g_arena + offset, kArenaSize - offset, -1, 0, kArenaSize - offset};
        return true;
    }
    for (const HostExtent& e : host_extents()) {
        const size_t size = host_copy_size(e.variable);
        if (v >= e.handle && v - e.handle < size) {
            const size_t offset = v - e.handle;
            *out = {host_copy_byte(e.variable, offset), host_copy_host_room(e.variable, offset), e.variable, offset,
                    size - offset};
            return true;
        }
    }
    return false;
}
