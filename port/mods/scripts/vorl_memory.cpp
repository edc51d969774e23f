// Game memory for scripts by console address (0x80000000 + offset, or the same offset
// under 0x00000000 and 0xA0000000), or inside the host copy of a variable at the handle
// vorl.sym hands out, as its field table shows it. Every access is checked against the
// region it starts in before a byte is touched, and no write reaches a host pointer or a
// size the game trusts: a script's bad address is its own Lua error, never a fault of the
// game.
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/mods/scripts/hooks.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/scripts/vorl_functions.h"

namespace {

constexpr lua_Integer kMaxByteBlock = 16 << 20;
constexpr lua_Integer kDefaultStringMax = 4096;

[[noreturn]] void address_error(lua_State* L, lua_Integer address, size_t length, bool known)
{
    char text[128];
    if (known)
        std::snprintf(text, sizeof text, "%zu bytes at address 0x%llx run past the end of game memory", length,
                      static_cast<unsigned long long>(address));
    else
        std::snprintf(text, sizeof text, "address 0x%llx is not game memory", static_cast<unsigned long long>(address));
    luaL_error(L, "%s", text);
    __builtin_unreachable();
}

// The memory at the address in argument arg, when length bytes from it lie in its region;
// a Lua error otherwise.
ScriptMemory memory_at(lua_State* L, int arg, size_t length)
{
    const lua_Integer address = luaL_checkinteger(L, arg);
    ScriptMemory m;
    if (!script_memory_resolve(address, &m))
        address_error(L, address, length, false);
    if (length > m.seen_room)
        address_error(L, address, length, true);
    return m;
}

// Copies length bytes of the memory into out, a host copy as scripts see it.
void read_memory(const ScriptMemory& m, size_t length, uint8_t* out)
{
    if (m.variable < 0)
        std::memcpy(out, m.host, length);
    else
        host_copy_read(m.variable, m.offset, length, out);
}

template <typename T> int read_value(lua_State* L)
{
    T value;
    uint8_t bytes[sizeof value];
    read_memory(memory_at(L, 1, sizeof value), sizeof value, bytes);
    std::memcpy(&value, bytes, sizeof value); // console memory is little-endian, as the host
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
}

std::string refused_field(const HostCopyRefusal& refusal)
{
    switch (refusal.kind) {
    case HostCopyRefusal::kPointer: return "a host pointer";
    case HostCopyRefusal::kTrusted: return refusal.place + ", a size or count the game relies on";
    default: return "padding of " + refusal.place;
    }
}

// Writes length bytes at the address in argument 1, unless they reach a field of a host
// copy that scripts can't write.
void write_memory(lua_State* L, const uint8_t* data, size_t length)
{
    const ScriptMemory m = memory_at(L, 1, length);
    if (m.variable < 0) {
        std::memcpy(m.host, data, length);
        return;
    }
    const HostCopyRefusal refusal = host_copy_refusal(m.variable, m.offset, length);
    if (refusal.kind != HostCopyRefusal::kNone) {
        char text[192];
        std::snprintf(text, sizeof text, "%zu bytes at address 0x%llx hold %s, which mods can't write", length,
                      static_cast<unsigned long long>(luaL_checkinteger(L, 1)), refused_field(refusal).c_str());
        luaL_error(L, "%s", text);
    }
    host_copy_write(m.variable, m.offset, data, length);
}

template <typename T> int write_value(lua_State* L)
{
    const T value = static_cast<T>(luaL_checkinteger(L, 2)); // the low bits
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    write_memory(L, bytes, sizeof value);
    return 0;
}

} // namespace

// vorl.address(value): the value as it is. Scripts are shown console addresses and
// host-copy handles only, which need no translating; turning a host address into one
// would answer whether a number is a host address, and where the arena lies.
int vorl_address(lua_State* L)
{
    lua_pushinteger(L, luaL_checkinteger(L, 1));
    return 1;
}

int vorl_read8(lua_State* L) { return read_value<uint8_t>(L); }
int vorl_read16(lua_State* L) { return read_value<uint16_t>(L); }
int vorl_read32(lua_State* L) { return read_value<uint32_t>(L); }
int vorl_read8s(lua_State* L) { return read_value<int8_t>(L); }
int vorl_read16s(lua_State* L) { return read_value<int16_t>(L); }
int vorl_read32s(lua_State* L) { return read_value<int32_t>(L); }
int vorl_write8(lua_State* L) { return write_value<uint8_t>(L); }
int vorl_write16(lua_State* L) { return write_value<uint16_t>(L); }
int vorl_write32(lua_State* L) { return write_value<uint32_t>(L); }

// vorl.read_bytes(address, length): exactly length bytes.
int vorl_read_bytes(lua_State* L)
{
    const lua_Integer length = luaL_checkinteger(L, 2);
    luaL_argcheck(L, length >= 0 && length <= kMaxByteBlock, 2, "bad length");
    const ScriptMemory m = memory_at(L, 1, static_cast<size_t>(length));
    luaL_Buffer b;
    read_memory(m, static_cast<size_t>(length), reinterpret_cast<uint8_t*>(luaL_buffinitsize(L, &b, length)));
    luaL_pushresultsize(&b, static_cast<size_t>(length));
    return 1;
}

// vorl.write_bytes(address, data)
int vorl_write_bytes(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    write_memory(L, reinterpret_cast<const uint8_t*>(data), length);
    return 0;
}

// vorl.read_string(address [, maximum]): up to the first zero byte, the maximum or the
// end of the address's region, whichever comes first.
int vorl_read_string(lua_State* L)
{
    const ScriptMemory m = memory_at(L, 1, 0);
    const lua_Integer max = luaL_optinteger(L, 2, kDefaultStringMax);
    if (max <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t limit = std::min(m.seen_room, static_cast<size_t>(max));
    if (m.variable < 0) {
        const void* zero = std::memchr(m.host, 0, limit);
        const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - m.host) : limit;
        lua_pushlstring(L, reinterpret_cast<const char*>(m.host), length);
        return 1;
    }
    std::string seen(limit, '\0');
    host_copy_read(m.variable, m.offset, limit, reinterpret_cast<uint8_t*>(seen.data()));
    seen.resize(std::min(seen.find('\0'), limit));
    lua_pushlstring(L, seen.data(), seen.size());
    return 1;
}
