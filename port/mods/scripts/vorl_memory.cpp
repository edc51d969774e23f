// Game memory for scripts by console address (0x80000000 + offset, or the same offset
// under 0x00000000 and 0xA0000000), or inside the host copy of a variable at the handle
// vorl.sym hands out. Every access is checked against the region it starts in before a
// byte is touched, and no write reaches a host pointer of a host copy: a script's bad
// address is its own Lua error, never a fault of the game.
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// The host bytes of the address in argument arg, when length bytes from it lie in its
// region (room, when asked for, gets how many do); a Lua error otherwise.
uint8_t* memory_at(lua_State* L, int arg, size_t length, size_t* room_out = nullptr)
{
    const lua_Integer address = luaL_checkinteger(L, arg);
    uint8_t* host = nullptr;
    size_t room = 0;
    if (!script_memory_at(address, &host, &room))
        address_error(L, address, length, false);
    if (length > room)
        address_error(L, address, length, true);
    if (room_out != nullptr)
        *room_out = room;
    return host;
}

template <typename T> int read_value(lua_State* L)
{
    T value;
    std::memcpy(&value, memory_at(L, 1, sizeof value), sizeof value); // console memory is little-endian, as the host
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
}

// The host bytes a write of length bytes at the address in argument 1 may change.
uint8_t* writable_at(lua_State* L, size_t length)
{
    uint8_t* host = memory_at(L, 1, length);
    if (!host_copy_writable(host, length)) {
        char text[128];
        std::snprintf(text, sizeof text, "%zu bytes at address 0x%llx hold a host pointer, which mods can't write",
                      length, static_cast<unsigned long long>(luaL_checkinteger(L, 1)));
        luaL_error(L, "%s", text);
    }
    return host;
}

template <typename T> int write_value(lua_State* L)
{
    const T value = static_cast<T>(luaL_checkinteger(L, 2)); // the low bits
    std::memcpy(writable_at(L, sizeof value), &value, sizeof value);
    return 0;
}

} // namespace

// vorl.address(value): a host pointer into the arena as its console address, one into a
// host copy as the copy's handle.
int vorl_address(lua_State* L)
{
    const auto value = static_cast<uint64_t>(luaL_checkinteger(L, 1));
    lua_pushinteger(L, static_cast<lua_Integer>(host_to_console(value)));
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
    const uint8_t* host = memory_at(L, 1, static_cast<size_t>(length));
    lua_pushlstring(L, reinterpret_cast<const char*>(host), static_cast<size_t>(length));
    return 1;
}

// vorl.write_bytes(address, data)
int vorl_write_bytes(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    std::memcpy(writable_at(L, length), data, length);
    return 0;
}

// vorl.read_string(address [, maximum]): up to the first zero byte, the maximum or the
// end of the address's region, whichever comes first.
int vorl_read_string(lua_State* L)
{
    size_t room = 0;
    const uint8_t* host = memory_at(L, 1, 0, &room);
    const lua_Integer max = luaL_optinteger(L, 2, kDefaultStringMax);
    if (max <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t limit = std::min(room, static_cast<size_t>(max));
    const void* zero = std::memchr(host, 0, limit);
    const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - host) : limit;
    lua_pushlstring(L, reinterpret_cast<const char*>(host), length);
    return 1;
}
