// The library functions of a script's environment whose one call may work through a long
// input: a text, a chunk, a format, a list of arguments or a range. No Lua instruction runs
// while they work, so neither the count hook nor the clock would see a call that takes
// seconds; each charges the mod's budget by the size of what it will read before it reads
// it. The few whose work only their result tells (a walk over a text that stops where the
// text says) charge right after, for work that one pass over the mod's memory bounds.
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "port/mods/scripts/script_runtime.h"

namespace {

// Instructions one unit of input is worth, by the work done per unit.
constexpr uint64_t kDecodeByteCost = 2; // utf8.len, per byte it decodes
constexpr uint64_t kDateByteCost = 128; // os.date, per byte of its format (strftime per item)
constexpr uint64_t kPackByteCost = 16; // string.pack/unpack, per byte of the format
constexpr uint64_t kConversionCost = 512; // string.format, per argument converted
// A float of this magnitude or more written in full ("%99.99f" of 1e308) takes exact
// arithmetic over all its digits.
constexpr double kWideFloat = 1e15;
constexpr uint64_t kWideFloatCost = 8192;
constexpr uint64_t kElementCost = 64; // an element read through a metatable's C function
constexpr uint64_t kPlainElementCost = 4; // an element of a plain table
// The most results a C function may push: past it the stock functions fail anyway, and
// charging more would only change their error into "script ran too long".
constexpr uint64_t kMostResults = 1000000;

uint64_t times(uint64_t count, uint64_t cost) { return count > UINT64_MAX / cost ? UINT64_MAX : count * cost; }

uint64_t plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The length of argument i when it is a string; other values are the stock function's to
// check or convert (a number's text is short).
uint64_t text_length(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_rawlen(L, i) : 0; }

uint64_t texts_length(lua_State* L, int from) { return script_texts_length(L, from); }

// How far apart two positions a script gave are, without overflow whatever they are.
uint64_t distance(lua_Integer a, lua_Integer b)
{
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    return a > b ? ua - ub : ub - ua; // the difference of two's complements, modulo 2^64
}

lua_Integer integer_or(lua_State* L, int i, lua_Integer fallback)
{
    int ok = 0;
    const lua_Integer value = lua_tointegerx(L, i, &ok);
    return ok ? value : fallback;
}

// The bytes from i to j of a text of that length, both as string.sub reads them.
uint64_t text_range(uint64_t length, lua_Integer i, lua_Integer j)
{
    const auto len = static_cast<lua_Integer>(std::min<uint64_t>(length, LUA_MAXINTEGER));
    lua_Integer first = i > 0 ? i : i == 0 || i < -len ? 1 : len + i + 1;
    lua_Integer last = j > len ? len : j >= 0 ? j : j < -len ? 0 : len + j + 1;
    first = std::max<lua_Integer>(first, 1);
    return last < first ? 0 : static_cast<uint64_t>(last - first) + 1;
}

// What a string.pack format costs: every item by the format's bytes, and what its sizes
// say (the 16 of "i16", the million of "c1000000", an alignment's padding).
uint64_t pack_format_cost(lua_State* L, int i)
{
    if (lua_type(L, i) != LUA_TSTRING)
        return 0;
    size_t length = 0;
    const char* format = lua_tolstring(L, i, &length);
    uint64_t cost = times(length, kPackByteCost);
    uint64_t number = 0;
    for (size_t k = 0; k <= length; k++) {
        if (k < length && std::isdigit(static_cast<unsigned char>(format[k]))) {
            number = plus(times(number, 10), static_cast<uint64_t>(format[k] - '0'));
            continue;
        }
        cost = plus(cost, number);
        number = 0;
    }
    return cost;
}

uint64_t element_cost(lua_State* L, int i)
{
    if (!lua_getmetatable(L, i))
        return kPlainElementCost;
    lua_pop(L, 1);
    return kElementCost;
}

// ---- What each function costs, from its arguments ----

uint64_t first_text(lua_State* L) { return text_length(L, 1); }
uint64_t arguments(lua_State* L) { return static_cast<uint64_t>(lua_gettop(L)); }
// Every text argument: a number given as a text is read whole (and a long one slowly)
// before the function sees it.
uint64_t all_texts(lua_State* L) { return texts_length(L, 1); }

// string.sub(s, i [, j])
uint64_t sub_cost(lua_State* L) { return text_range(text_length(L, 1), integer_or(L, 2, 1), integer_or(L, 3, -1)); }

// string.byte(s [, i [, j]]), utf8.codepoint(s [, i [, j]]): j is i when absent.
uint64_t byte_cost(lua_State* L)
{
    const lua_Integer i = integer_or(L, 2, 1);
    return text_range(text_length(L, 1), i, integer_or(L, 3, i));
}

// utf8.len(s [, i [, j]])
uint64_t utf8_len_cost(lua_State* L)
{
    return times(text_range(text_length(L, 1), integer_or(L, 2, 1), integer_or(L, 3, -1)), kDecodeByteCost);
}

// rawequal(a, b): two texts of one length are compared byte by byte.
uint64_t rawequal_cost(lua_State* L)
{
    const uint64_t length = text_length(L, 1);
    return length == text_length(L, 2) ? length : 0;
}

// string.format(format, ...): the format, the texts it copies and every conversion.
uint64_t format_cost(lua_State* L)
{
    uint64_t cost = plus(text_length(L, 1), texts_length(L, 2));
    for (int i = 2; i <= lua_gettop(L); i++) {
        const bool wide = lua_type(L, i) == LUA_TNUMBER && !lua_isinteger(L, i) &&
            std::fabs(lua_tonumber(L, i)) >= kWideFloat;
        cost = plus(cost, wide ? kWideFloatCost : kConversionCost);
    }
    return cost;
}

uint64_t pack_cost(lua_State* L) { return plus(pack_format_cost(L, 1), texts_length(L, 2)); }
uint64_t unpack_cost(lua_State* L) { return pack_format_cost(L, 1); }
uint64_t date_cost(lua_State* L) { return times(text_length(L, 1), kDateByteCost); }

// collectgarbage([option]): a collection walks all the mod's memory.
uint64_t collect_cost(lua_State* L)
{
    const char* option = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "collect";
    for (const char* walks : {"collect", "step", "incremental", "generational"})
        if (std::strcmp(option, walks) == 0)
            return static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 / 8;
    return all_texts(L);
}

// select(n, ...): the values it hands on, and a count given as a text.
uint64_t select_cost(lua_State* L) { return plus(arguments(L), text_length(L, 1)); }

// ---- Charged wrappers over the stock functions ----

using Cost = uint64_t (*)(lua_State*);

// Work below this is worth a few instructions: it is left to the count of the calls
// around it, so that a loop of s:byte(i) does not look at the clock each time.
constexpr uint64_t kLeastCharge = 256;

template <Cost cost>
int charged(lua_State* L)
{
    const uint64_t amount = cost(L);
    if (amount >= kLeastCharge)
        script_budget_spend(L, amount);
    return script_call_wrapped(L);
}

// error(message [, level]): a level given as a text is charged.
int error_charged(lua_State* L)
{
    script_budget_spend(L, text_length(L, 2));
    return script_call_wrapped(L);
}

// string.format(format, ...): the objects of "%s" and "%p" shown by their numbers, then
// charged by what is left to convert.
int format_charged(lua_State* L)
{
    script_format_identities(L);
    const uint64_t amount = format_cost(L);
    if (amount >= kLeastCharge)
        script_budget_spend(L, amount);
    return script_call_wrapped(L);
}

// table.unpack(list [, i [, j]]): the length is read once, here, and handed on, so that a
// __len runs as often as it would.
int table_unpack_charged(lua_State* L)
{
    luaL_optinteger(L, 2, 1); // checked before the length is read, as the stock function does
    if (lua_isnone(L, 3)) {
        lua_settop(L, 2);
        lua_pushinteger(L, luaL_len(L, 1));
    }
    lua_settop(L, 3);
    const lua_Integer first = integer_or(L, 2, 1);
    const lua_Integer last = integer_or(L, 3, 0);
    const uint64_t count = last < first ? 0 : static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
    script_budget_spend(L, times(std::min(count, kMostResults), element_cost(L, 1)));
    return script_call_wrapped(L);
}

// utf8.offset(s, n [, i]): the walk stops where the text says; charged by its length.
int utf8_offset_charged(lua_State* L)
{
    const uint64_t length = text_length(L, 1);
    const lua_Integer n = integer_or(L, 2, 0);
    const lua_Integer from = integer_or(L, 3, n >= 0 ? 1 : static_cast<lua_Integer>(length) + 1);
    const int results = script_call_wrapped(L);
    const lua_Integer to = integer_or(L, -1, n >= 0 ? static_cast<lua_Integer>(length) : 0);
    script_budget_spend(L, distance(to, from));
    return results;
}

// The iterator of utf8.codes: one step skips the continuation bytes before it decodes, as
// many as the text holds; charged by how far it went. The control value is a position
// read as unsigned, as the stock iterator reads it: a negative one walks nothing.
int utf8_step_charged(lua_State* L)
{
    const uint64_t length = text_length(L, 1);
    const auto from = static_cast<uint64_t>(integer_or(L, 2, 0));
    const int results = script_call_wrapped(L);
    const uint64_t to = results > 0 ? static_cast<uint64_t>(integer_or(L, -results, 0)) : length;
    script_budget_spend(L, to > from ? to - from : 0);
    return results;
}

// utf8.codes(s [, lax]): the stock iterator behind a charged one.
int utf8_codes_charged(lua_State* L)
{
    const int results = script_call_wrapped(L);
    const int iterator = lua_gettop(L) - results + 1;
    if (results >= 1 && lua_iscfunction(L, iterator)) {
        lua_pushvalue(L, iterator);
        script_wrap(L, &utf8_step_charged);
        lua_replace(L, iterator);
    }
    return results;
}

struct Charge {
    const char* library; // null for the global table
    const char* name;
    lua_CFunction fn;
};

const Charge kCharges[] = {
    {nullptr, "select", &charged<&select_cost>},
    {nullptr, "error", &error_charged},
    {nullptr, "tonumber", &charged<&first_text>},
    {nullptr, "rawequal", &charged<&rawequal_cost>},
    {nullptr, "collectgarbage", &charged<&collect_cost>},
    {LUA_STRLIBNAME, "byte", &charged<&byte_cost>},
    {LUA_STRLIBNAME, "char", &charged<&arguments>},
    {LUA_STRLIBNAME, "format", &format_charged},
    {LUA_STRLIBNAME, "lower", &charged<&first_text>},
    {LUA_STRLIBNAME, "upper", &charged<&first_text>},
    {LUA_STRLIBNAME, "reverse", &charged<&first_text>},
    {LUA_STRLIBNAME, "sub", &charged<&sub_cost>},
    {LUA_STRLIBNAME, "pack", &charged<&pack_cost>},
    {LUA_STRLIBNAME, "packsize", &charged<&first_text>},
    {LUA_STRLIBNAME, "unpack", &charged<&unpack_cost>},
    {LUA_TABLIBNAME, "unpack", &table_unpack_charged},
    {LUA_TABLIBNAME, "pack", &charged<&arguments>},
    {LUA_UTF8LIBNAME, "char", &charged<&arguments>},
    {LUA_UTF8LIBNAME, "len", &charged<&utf8_len_cost>},
    {LUA_UTF8LIBNAME, "codepoint", &charged<&byte_cost>},
    {LUA_UTF8LIBNAME, "offset", &utf8_offset_charged},
    {LUA_UTF8LIBNAME, "codes", &utf8_codes_charged},
    {"os", "date", &charged<&date_cost>},
};

// Replaces every C function of the table on top by one charging all_texts first, but
// for one that has a wrapper of its own (which charges its texts itself).
void charge_texts_of_all(lua_State* L, const char* passed_over = "")
{
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_iscfunction(L, -1) && lua_type(L, -2) == LUA_TSTRING &&
            std::strcmp(lua_tostring(L, -2), passed_over) != 0) {
            script_wrap(L, &charged<&all_texts>);
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        } else {
            lua_pop(L, 1);
        }
    }
}

} // namespace

void script_input_charges_open(lua_State* L)
{
    // The functions of numbers, and the arithmetic on texts (whose metamethods read them
    // as numbers), take texts only to read them as numbers.
    lua_getglobal(L, LUA_MATHLIBNAME);
    charge_texts_of_all(L, "randomseed");
    lua_pop(L, 1);
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_getfield(L, -1, "__index");
    lua_pushnil(L);
    lua_setfield(L, -3, "__index"); // kept out of the walk
    lua_pushvalue(L, -2);
    charge_texts_of_all(L);
    lua_pop(L, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 2);
    for (const Charge& c : kCharges) {
        if (c.library == nullptr)
            lua_pushglobaltable(L);
        else
            lua_getglobal(L, c.library);
        script_wrap_field(L, c.name, c.fn);
        lua_pop(L, 1);
    }
}

uint64_t script_texts_length(lua_State* L, int from)
{
    uint64_t total = 0;
    for (int i = from; i <= lua_gettop(L); i++)
        total = plus(total, text_length(L, i));
    return total;
}
