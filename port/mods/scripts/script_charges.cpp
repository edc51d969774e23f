// The functions of a script's environment whose work grows with an argument rather than
// with memory they must allocate: no Lua instruction runs while they loop, so neither the
// count hook nor the clock would ever be asked. Each charges the mod's budget before its
// work, and one that walks a range does it in pieces, charging and looking at the clock
// between them.
#include <lua.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "port/mods/scripts/script_runtime.h"

namespace {

// What one element read or written through a table is worth in instructions: the read
// may run a metamethod written in C, which takes as long as many instructions.
constexpr uint64_t kElementCost = 64;
// A comparison of the sort, when neither the list nor the order function can call C.
constexpr uint64_t kPlainCompareCost = 8;
// Elements walked (or copies made) between two looks at the budget.
constexpr lua_Integer kPiece = 4096;
// The longest string string.rep makes: far more than a mod's state may hold, which it
// refuses as it does any text past its longest.
constexpr size_t kLongestString = size_t {1} << 40;
// The bytes of two texts a comparison reads for one instruction's worth: the stock string
// comparison compares a text in its pieces between zero bytes, one library call each.
constexpr uint64_t kComparedBytesPerInstruction = 1;

uint64_t times(uint64_t count, uint64_t cost)
{
    return count > UINT64_MAX / cost ? UINT64_MAX : count * cost;
}

// Elements from first to last, both included; 0 when none.
uint64_t span(lua_Integer first, lua_Integer last)
{
    return last < first ? 0 : static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
}

void charge_elements(lua_State* L, uint64_t count) { script_budget_spend(L, times(count, kElementCost)); }

// The stock table.move, which the functions moving elements call: a function of the
// library, the same for every state.
lua_CFunction g_stock_move = nullptr;

// Stock table.move(list[src], first, last, to, list[dst]) over first..last in pieces, in
// the order that reads every element before it is overwritten; each piece charged before
// it is moved, so that a move which stops at a proxy's first error costs that piece only.
void move_in_pieces(lua_State* L, int src, lua_Integer first, lua_Integer last, lua_Integer to, int dst)
{
    const uint64_t count = span(first, last);
    const bool backwards = lua_rawequal(L, src, dst) && to > first && to <= last;
    for (uint64_t done = 0; done < count;) {
        const auto n = static_cast<lua_Integer>(std::min<uint64_t>(kPiece, count - done));
        const lua_Integer offset = backwards ? static_cast<lua_Integer>(count - done) - n : static_cast<lua_Integer>(done);
        charge_elements(L, static_cast<uint64_t>(n));
        lua_pushcfunction(L, g_stock_move);
        lua_pushvalue(L, src);
        lua_pushinteger(L, first + offset);
        lua_pushinteger(L, first + offset + (n - 1));
        lua_pushinteger(L, to + offset);
        lua_pushvalue(L, dst);
        lua_call(L, 5, 0);
        done += static_cast<uint64_t>(n);
    }
}

// string.rep(s, n [, sep]): the copies of an empty text are charged, as they make nothing
// the memory cap would bound; those of a text are bounded by that cap and made in pieces
// with a look at the clock between them.
int rep_charged(lua_State* L)
{
    size_t length = 0;
    size_t sep_length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &sep_length);
    if (n <= 0 || length + sep_length == 0) {
        if (n > 0)
            script_budget_spend(L, static_cast<uint64_t>(n));
        lua_pushliteral(L, "");
        return 1;
    }
    const auto copies = static_cast<size_t>(n);
    const size_t step = length + sep_length;
    if (step < length || step > (kLongestString + sep_length) / copies)
        return luaL_error(L, "resulting string too large");
    const size_t total = copies * step - sep_length;
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, total);
    for (size_t i = 0; i < copies; i++) {
        if (i % kPiece == 0)
            script_budget_spend(L, 0); // the clock
        std::memcpy(out, text, length);
        out += length;
        if (i + 1 < copies) {
            std::memcpy(out, sep, sep_length);
            out += sep_length;
        }
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// table.move(a1, f, e, t [, a2]).
int move_charged(lua_State* L)
{
    const int dst = lua_isnoneornil(L, 5) ? 1 : 5;
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer to = luaL_checkinteger(L, 4);
    // The stock checks of both tables, on an empty range, in this frame: their errors
    // name the function as the script called it.
    for (int i : {2, 3, 4}) {
        lua_pushinteger(L, i == 3 ? 0 : 1);
        lua_replace(L, i);
    }
    script_call_wrapped(L);
    lua_pop(L, 1);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        luaL_argcheck(L, to <= LUA_MAXINTEGER - (last - first), 4, "destination wrap around");
        move_in_pieces(L, 1, first, last, to, dst);
    }
    lua_pushvalue(L, dst);
    return 1;
}

// The stock table.concat of the list and separator at 1 and 2 over first..last, in this
// frame (whose slots 3 and 4 it takes): the joined text on top.
void join_range(lua_State* L, lua_Integer first, lua_Integer last)
{
    lua_pushinteger(L, first);
    lua_replace(L, 3);
    lua_pushinteger(L, last);
    lua_replace(L, 4);
    script_call_wrapped(L);
}

// table.concat(list [, sep [, i [, j]]]): pieces joined by the stock function in turn,
// each charged before it is joined (an element that is no string ends the walk early).
int concat_charged(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return script_call_wrapped(L); // its error says "no value"
    lua_settop(L, 4);
    // The stock checks of the list and the separator, and the list's length, in this frame
    // (as every piece below): their errors name the function as the script called it. The
    // range is kept above them meanwhile.
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    join_range(L, 1, 0);
    lua_pop(L, 1);
    lua_replace(L, 4);
    lua_replace(L, 3);
    lua_settop(L, 4);
    const lua_Integer first = luaL_optinteger(L, 3, 1);
    const lua_Integer last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4);
    const uint64_t count = span(first, last);
    lua_newtable(L); // the pieces
    const int pieces = lua_gettop(L);
    lua_Integer made = 0;
    for (uint64_t done = 0; done < count;) {
        const auto n = static_cast<lua_Integer>(std::min<uint64_t>(kPiece, count - done));
        const lua_Integer from = first + static_cast<lua_Integer>(done);
        charge_elements(L, static_cast<uint64_t>(n));
        join_range(L, from, from + (n - 1));
        lua_rawseti(L, pieces, ++made);
        lua_settop(L, pieces);
        done += static_cast<uint64_t>(n);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, pieces);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// table.insert(list, pos, value) on a table: the elements from pos on move up in pieces.
// Other forms take one step: the stock function's.
int insert_charged(lua_State* L)
{
    if (lua_gettop(L) != 3 || !lua_istable(L, 1))
        return script_call_wrapped(L);
    const lua_Integer size = luaL_len(L, 1);
    const lua_Integer pos = luaL_checkinteger(L, 2);
    // Wraps as the stock check does: a list of the largest length takes any position.
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(size) + 1u, 2,
                  "position out of bounds");
    move_in_pieces(L, 1, pos, size, pos + 1, 1);
    lua_pushvalue(L, 3);
    lua_seti(L, 1, pos);
    return 0;
}

// table.remove(list [, pos]) on a table: the elements after pos move down in pieces.
int remove_charged(lua_State* L)
{
    if (!lua_istable(L, 1))
        return script_call_wrapped(L);
    const lua_Integer size = luaL_len(L, 1);
    const lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds"); // the stock function names argument 1
    lua_settop(L, 1);
    lua_geti(L, 1, pos); // the result, at 2
    move_in_pieces(L, 1, pos + 1, size, pos, 1);
    lua_pushnil(L);
    lua_seti(L, 1, pos < size ? size : pos);
    return 1;
}

// The order table.sort takes without an order function: a < b, charged before it by what
// it reads of two texts, so that a sort of long texts ends at its limit between two
// comparisons rather than after all of them.
int less_charged(lua_State* L)
{
    size_t a = 0;
    size_t b = 0;
    if (lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING) {
        lua_tolstring(L, 1, &a);
        lua_tolstring(L, 2, &b);
    }
    script_budget_spend(L, kPlainCompareCost + std::min(a, b) / kComparedBytesPerInstruction);
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
    return 1;
}

// table.sort(list [, comp]): its comparisons are charged first (it can't be cut in
// pieces), unless every comparison runs Lua code or charges itself: an order function
// written in Lua over a list without a metatable, whose instructions the budget counts as
// the sort goes, or none, when the sort's own comparison charges each step.
int sort_charged(lua_State* L)
{
    if (lua_istable(L, 1)) {
        const lua_Integer n = luaL_len(L, 1);
        const bool proxy = lua_getmetatable(L, 1) != 0;
        if (proxy)
            lua_pop(L, 1);
        if (lua_isnoneornil(L, 2)) {
            lua_settop(L, 1);
            lua_pushcfunction(L, &less_charged);
        }
        const bool counted = !proxy && !lua_iscfunction(L, 2);
        const bool charges_itself = lua_tocfunction(L, 2) == &less_charged;
        if (n > 1 && !counted) {
            const bool calls_c = proxy || !charges_itself;
            const uint64_t comparisons = times(static_cast<uint64_t>(n), std::bit_width(static_cast<uint64_t>(n)));
            script_budget_spend(L, times(comparisons, calls_c ? kElementCost : kPlainCompareCost));
        }
    }
    return script_call_wrapped(L);
}

} // namespace

void script_charges_open(lua_State* L)
{
    lua_getglobal(L, LUA_TABLIBNAME);
    lua_getfield(L, -1, "move");
    g_stock_move = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    script_wrap_field(L, "move", &move_charged);
    script_wrap_field(L, "concat", &concat_charged);
    script_wrap_field(L, "insert", &insert_charged);
    script_wrap_field(L, "remove", &remove_charged);
    script_wrap_field(L, "sort", &sort_charged);
    lua_pop(L, 1);
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushcfunction(L, &rep_charged);
    lua_setfield(L, -2, "rep");
    lua_pop(L, 1);
}
