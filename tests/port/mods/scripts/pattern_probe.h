#pragma once

// Mods' string.find, match, gmatch and gsub beside the stock string library's: one
// subject, pattern and init run through every function (each kind of replacement, several
// counts) in a mod's state and in a stock one, and patterns written from choices, so that
// a seeded generator and a fuzzer's bytes drive the same grammar.

#include <lua.hpp>

#include <cstdint>
#include <string>

#include "port/mods/scripts/script_runtime.h"

namespace pattern_probe {

// Every result of one subject and pattern, errors included, as one text.
constexpr const char* kProbe = R"(
local s, p, init = ...
local function ser(ok, ...)
  local t, out = table.pack(...), {tostring(ok)}
  for i = 1, t.n do out[#out + 1] = type(t[i]) .. ':' .. tostring(t[i]) end
  return table.concat(out, '|')
end
local r = {}
r[#r + 1] = ser(pcall(string.find, s, p, init))
r[#r + 1] = ser(pcall(string.find, s, p, init, true))
r[#r + 1] = ser(pcall(string.match, s, p, init))
r[#r + 1] = ser(pcall(function()
  local t = {}
  for a, b in string.gmatch(s, p, init) do
    t[#t + 1] = tostring(a) .. ',' .. tostring(b)
    if #t > 50 then break end
  end
  return table.concat(t, ';')
end))
local repls = {'<%0>', '%1-%1', '%%', '%2', '%x', '%', 7, {hello = 'HI', l = false, o = 1, w = {}, a = 2.5},
  function(a, b) if a == 'l' then return nil end return '[' .. tostring(a) .. tostring(b) .. ']' end}
for _, repl in ipairs(repls) do
  r[#r + 1] = ser(pcall(string.gsub, s, p, repl))
  r[#r + 1] = ser(pcall(string.gsub, s, p, repl, 1))
end
r[#r + 1] = ser(pcall(string.gsub, s, p, '%0', 0))
r[#r + 1] = ser(pcall(string.gsub, s, p, '%0', -1))
r[#r + 1] = ser(pcall(string.gsub, s, p, '#', init))
return table.concat(r, '\n')
)";

// The probe's text in L: the mod's state under its budget, a stock one as it is.
inline std::string run(lua_State* L, bool mod, const std::string& subject, const std::string& pattern, int64_t init,
                       bool init_nil)
{
    if (luaL_loadstring(L, kProbe) != LUA_OK) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    lua_pushlstring(L, subject.data(), subject.size());
    lua_pushlstring(L, pattern.data(), pattern.size());
    if (init_nil)
        lua_pushnil(L);
    else
        lua_pushinteger(L, init);
    const int status = mod ? script_pcall(L, 3, 1) : lua_pcall(L, 3, 1, 0);
    std::string out = status == LUA_OK ? "" : "error: ";
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out.append(text ? text : "(no text)", text ? length : 9);
    lua_pop(L, 1);
    return out;
}

// True when the mod's run was ended by its budget: the stock library, which has none,
// might run on for long, and is not asked.
inline bool ran_too_long(const std::string& mod_result) { return mod_result.find("script ran too long") != std::string::npos; }

// A pattern written from choices: pick(n) gives a number below n. Mostly well formed,
// sometimes not, with every item of the language: classes, sets, repetitions, captures
// and positions, back references, balances, frontiers, anchors, and characters that are
// special in one place and not in another.
template <class Pick>
std::string make_pattern(Pick&& pick)
{
    static const char* const kSingles[] = {"a", "b", "c", "(", ")", "x", ".", "%a", "%d", "%s", "%w", "%p", "%x",
                                           "%A", "%S", "%z", "%Z", "%%", "%.", "%(", "%q", "%]", "-", "*", "$",
                                           "^", "%l", "%u", "%c", "%g", "%W", "%D", "]"};
    static const char* const kSetParts[] = {"a", "b", "a-c", "%a", "%d", "]", "-", "^", "%]", "%-", ".", "(",
                                            "z-a", "%s", "%%", "b-", "%Z"};
    static const char* const kReps[] = {"", "", "", "*", "+", "-", "?"};
    static const char* const kPairs[] = {"()", "ab", "[]", "aa", "(a", "%)"};
    static const char* const kBroken[] = {"%", "[a", "[^", "[]", "%b", "%ba", "%f", "%fa", "%f[a", "(", ")", "%1",
                                          "%0", "%9", "[%", "[a%]"};
    std::string p;
    if (pick(6) == 0)
        p += '^';
    const int items = static_cast<int>(pick(9));
    int open = 0;
    int captures = 0;
    for (int i = 0; i < items; i++) {
        switch (pick(16)) {
        case 0:
        case 1:
            if (pick(2)) {
                p += '(';
                open++;
                captures++;
            } else {
                p += "()";
                captures++;
            }
            break;
        case 2:
            if (open > 0) {
                p += ')';
                open--;
            }
            break;
        case 3: p += '%' + std::to_string(1 + pick(static_cast<uint32_t>(captures) + 1)); break;
        case 4:
            p += "%b";
            p += kPairs[pick(std::size(kPairs))];
            break;
        case 5: {
            p += "%f[";
            if (pick(3) == 0)
                p += '^';
            p += kSetParts[pick(std::size(kSetParts))];
            p += ']';
            break;
        }
        case 6:
            if (pick(4) == 0) {
                p += kBroken[pick(std::size(kBroken))];
                break;
            }
            [[fallthrough]];
        case 7:
        case 8: {
            p += '[';
            if (pick(3) == 0)
                p += '^';
            for (uint32_t k = 1 + pick(3); k > 0; k--)
                p += kSetParts[pick(std::size(kSetParts))];
            p += ']';
            p += kReps[pick(std::size(kReps))];
            break;
        }
        default: {
            const std::string single = pick(40) == 0 ? std::string(1, '\0') : kSingles[pick(std::size(kSingles))];
            p += single;
            p += kReps[pick(std::size(kReps))];
        }
        }
    }
    while (open > 0 && pick(4) != 0) {
        p += ')';
        open--;
    }
    if (pick(6) == 0)
        p += '$';
    return p;
}

// A subject of the characters the patterns speak of.
template <class Pick>
std::string make_subject(Pick&& pick)
{
    static const char kChars[] = "aaabbbc  ()()[]%-.x1Z$^\n";
    std::string s;
    for (uint32_t n = pick(24); n > 0; n--)
        s += pick(30) == 0 ? '\0' : kChars[pick(sizeof kChars - 1)];
    return s;
}

} // namespace pattern_probe
