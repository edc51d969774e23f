/*
 * Finds a variable's bytes and reads integers out of them. Each access goes through
 * game_var_bytes, which takes the host copy first and console memory second, and the typed readers
 * copy from the pointer it gives.
 */
#include "port/host/game_vars.h"

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"

#include <atomic>
#include <cstring>

uint8_t* game_var_bytes(uint32_t variable, uint32_t* size)
{
    const GameVariableRecord* v = game_variable_at(variable);
    if (!v)
        return nullptr;
    if (size)
        *size = v->size;
    if (v->host)
        return static_cast<uint8_t*>(v->host);
    if (!arena_holds(v->address, 1))
        return nullptr;
    return arena_at(v->address);
}

void* game_var_host_copy(uint32_t variable)
{
    const GameVariableRecord* v = game_variable_at(variable);
    return v ? v->host : nullptr;
}

namespace {

template <typename T> T read_var(uint32_t variable)
{
    T value = 0;
    uint32_t size = 0;
    // Copies no more than the variable holds; the rest stays zero. On a little-endian host, bytes
    // FF FF read as s32 give 65535, not -1.
    if (const uint8_t* p = game_var_bytes(variable, &size))
        std::memcpy(&value, p, size < sizeof value ? size : sizeof value);
    return value;
}

} // namespace

int16_t game_var_s16(uint32_t variable) { return read_var<int16_t>(variable); }
int32_t game_var_s32(uint32_t variable) { return read_var<int32_t>(variable); }
int64_t game_var_s64(uint32_t variable) { return read_var<int64_t>(variable); }

int32_t game_var_s32_shared(uint32_t variable)
{
    uint32_t size = 0;
    uint8_t* p = game_var_bytes(variable, &size);
    // The atomic load needs four aligned bytes; other variables get the plain copy.
    if (!p || size < sizeof(int32_t) || reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0)
        return read_var<int32_t>(variable);
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(p)).load(std::memory_order_relaxed);
}
