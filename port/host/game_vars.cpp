#include "port/host/game_vars.h"

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"

#include <atomic>
#include <cstring>

uint8_t* game_var_bytes(const char* name, uint32_t* size)
{
    const GameVariableRecord* v = game_variable_named(name);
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

void* game_var_host_copy(const char* name)
{
    const GameVariableRecord* v = game_variable_named(name);
    return v ? v->host : nullptr;
}

namespace {

template <typename T> T read_var(const char* name)
{
    T value = 0;
    uint32_t size = 0;
    if (const uint8_t* p = game_var_bytes(name, &size))
        std::memcpy(&value, p, size < sizeof value ? size : sizeof value);
    return value;
}

} // namespace

int16_t game_var_s16(const char* name) { return read_var<int16_t>(name); }
int32_t game_var_s32(const char* name) { return read_var<int32_t>(name); }
int64_t game_var_s64(const char* name) { return read_var<int64_t>(name); }

int32_t game_var_s32_shared(const char* name)
{
    uint32_t size = 0;
    uint8_t* p = game_var_bytes(name, &size);
    if (!p || size < sizeof(int32_t) || reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0)
        return read_var<int32_t>(name);
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(p)).load(std::memory_order_relaxed);
}
