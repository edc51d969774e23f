// Every library function a mod's environment wraps (to charge its work, to confine it, to
// hide addresses) against the stock library in a plain state: over ordinary and extreme
// arguments, the same results and the same errors, the function's name and the script's
// line included. And small scripts working the libraries as the interpreter's own tests
// do, whose transcripts must agree.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <regex>
#include <string>
#include <vector>

#include "tests/port/mods/script_test_util.h"

namespace {

using script_test::Scripts;

// The results of a call, or its error, as the same text in either state: values by their
// type and exact spelling, tables by their plain fields, other objects by their type.
constexpr const char* kShow = R"(
math.randomseed(42)
local function one(v)
    local t = type(v)
    if t == "string" then return string.format("%q", v) end
    if t == "number" then return math.type(v) .. ":" .. string.format("%q", v) end
    if t == "boolean" or t == "nil" then return tostring(v) end
    if t == "table" then
        local keys = {}
        for k, x in pairs(v) do
            if type(k) ~= "table" and type(x) ~= "table" and type(x) ~= "function" then
                keys[#keys + 1] = tostring(k) .. "=" .. (type(x) == "string" and string.format("%q", x) or tostring(x))
            end
        end
        table.sort(keys)
        return "{" .. table.concat(keys, ",") .. "}"
    end
    return t
end
SHOW = function(...)
    local n = select("#", ...)
    local out = {}
    for i = 1, n do out[i] = one((select(i, ...))) end
    return table.concat(out, " ")
end
)";

struct Function {
    const char* call; // as the script writes it, up to its opening parenthesis
    std::vector<const char*> args; // ordinary arguments
};

// Every wrapped function, a few unwrapped ones beside them, and the forms of call that name
// a function differently (a method, a call through pcall).
const Function kFunctions[] = {
    {"select", {"2", "'a'", "'b'"}},
    {"error", {"'boom'", "1"}},
    {"tonumber", {"'10'", "16"}},
    {"rawequal", {"'a'", "'a'"}},
    {"collectgarbage", {"'isrunning'"}},
    {"load", {"'return 1'", "'=x'", "'t'", "{}"}},
    {"setmetatable", {"{}", "{}"}},
    {"tostring", {"12"}},
    {"xpcall", {"function(...) error('x') end", "function(m) return 'handled: ' .. m end"}},
    {"string.byte", {"'hello'", "2", "4"}},
    {"string.char", {"65", "66"}},
    {"string.format", {"'%d %s'", "3", "'x'"}},
    {"string.format", {"'%5.2f|%q|%x'", "3.25", "'a\\0b'", "255"}},
    {"string.lower", {"'HeLLo'"}},
    {"string.upper", {"'HeLLo'"}},
    {"string.reverse", {"'hello'"}},
    {"string.sub", {"'hello'", "2", "4"}},
    {"string.len", {"'hello'"}},
    {"string.rep", {"'ab'", "3", "','"}},
    {"string.pack", {"'i4'", "7"}},
    {"string.pack", {"'z'", "'abc'"}},
    {"string.packsize", {"'i4i8'"}},
    {"string.unpack", {"'i2'", "'abcd'", "1"}},
    {"string.find", {"'hello'", "'l+'", "1"}},
    {"string.match", {"'hello'", "'(h)(e)'", "1"}},
    {"string.gsub", {"'hello'", "'l'", "'L'", "1"}},
    {"table.unpack", {"{1, 2, 3}", "1", "3"}},
    {"table.pack", {"1", "2"}},
    {"table.move", {"{1, 2, 3}", "1", "3", "2"}},
    {"table.concat", {"{'a', 'b', 'c'}", "','", "1", "3"}},
    {"table.insert", {"{1, 2, 3}", "2", "'x'"}},
    {"table.remove", {"{1, 2, 3}", "2"}},
    {"table.sort", {"{3, 1, 2}", "function(a, b) return a > b end"}},
    {"utf8.char", {"72", "233"}},
    {"utf8.len", {"'h\\u{E9}llo'", "1", "-1"}},
    {"utf8.codepoint", {"'h\\u{E9}llo'", "1", "3"}},
    {"utf8.offset", {"'h\\u{E9}llo'", "2", "1"}},
    {"utf8.codes", {"'h\\u{E9}llo'"}},
    {"(utf8.codes('h\\u{E9}llo'))", {"'h\\u{E9}llo'", "1"}},
    {"os.date", {"'!%Y-%m-%d %H'", "86400"}},
    {"os.time", {"{year = 2000, month = 1, day = 1, hour = 12}"}},
    {"os.difftime", {"10", "4"}},
    {"math.floor", {"3.5"}},
    {"math.abs", {"-3"}},
    {"math.max", {"1", "5"}},
    {"math.tointeger", {"3.0"}},
    {"math.fmod", {"7", "3"}},
    {"math.random", {"1", "1"}},
    {"math.randomseed", {"42", "7"}},
    {"math.ult", {"1", "2"}},
    {"coroutine.resume", {"coroutine.create(function(...) return ... end)", "1"}},
    {"coroutine.wrap", {"function(...) return ... end"}},
    {"coroutine.close", {"coroutine.create(function() end)"}},
    {"coroutine.status", {"coroutine.create(function() end)"}},
    {"('hello'):sub", {"2", "4"}},
    {"('hello'):byte", {"1"}},
    {"('ab'):rep", {"2"}},
    {"('%d'):format", {"4"}},
    {"pcall", {"string.sub", "'hello'", "2"}},
    {"pcall", {"table.concat", "{1, 2}", "','"}},
};

// What each argument is replaced by in turn.
const char* const kExtremes[] = {
    "math.mininteger", "math.maxinteger", "-1", "0", "-0.0", "3.5", "2^53", "2^63", "1e308", "-1e308", "0/0",
    "math.huge", "-math.huge", "''", "'hello'", "'\\0\\255\\128'", "'10'", "'0x7fffffffffffffff'", "'  5  '",
    "'1e2'", "'\\u{10FFFF}'", "'\\xF4\\x90\\x80\\x80'", "'%'", "'%d%d'", "'i17'", "'c2'", "'*t'", "{}",
    "{n = 2}", "nil", "true", "type",
};

std::string call_of(const Function& f, const std::vector<const char*>& args)
{
    std::string call = std::string(f.call) + "(";
    for (size_t i = 0; i < args.size(); i++)
        call += (i > 0 ? ", " : "") + std::string(args[i]);
    return call + ")";
}

// Every call: the ordinary one, with its last arguments left out, and with each argument
// replaced by each extreme in turn.
std::vector<std::string> all_calls()
{
    std::vector<std::string> calls;
    for (const Function& f : kFunctions) {
        for (size_t kept = 0; kept <= f.args.size(); kept++)
            calls.push_back(call_of(f, std::vector<const char*>(f.args.begin(), f.args.begin() + kept)));
        for (size_t i = 0; i < f.args.size(); i++)
            for (const char* extreme : kExtremes) {
                std::vector<const char*> args = f.args;
                args[i] = extreme;
                calls.push_back(call_of(f, args));
            }
    }
    // Arithmetic on texts runs the string metatable's functions.
    for (const char* extreme : kExtremes) {
        calls.push_back(std::string("'10' + ") + extreme);
        calls.push_back(std::string("'abc' // ") + extreme);
    }
    return calls;
}

// A chunk named as a mod's file, the call on a line of its own.
std::string chunk_of(const std::string& call)
{
    return "local SHOW = SHOW\nreturn SHOW(pcall(function()\n  return " + call + "\nend))\n";
}

// The chunk's transcript in L, run by `run` (lua_pcall's shape).
template <typename Run>
std::string transcript(lua_State* L, const std::string& chunk, Run run)
{
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@mods/parity/main.lua") != LUA_OK || run(L) != LUA_OK) {
        std::string error = std::string("not run: ") + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return error;
    }
    std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
    lua_pop(L, 1);
    return text;
}

class StockParity : public ::testing::Test {
protected:
    StockParity()
    {
        scripts_.mod("parity", kShow);
        scripts_.start();
        luaL_openlibs(stock_);
        luaL_dostring(stock_, kShow);
    }
    ~StockParity() override { lua_close(stock_); }

    std::string in_mod(const std::string& chunk)
    {
        return transcript(scripts_.runtime("parity")->L, chunk, [](lua_State* L) {
            script_frame_budgets_reset();
            return script_pcall(L, 0, 1);
        });
    }
    std::string in_stock(const std::string& chunk)
    {
        return transcript(stock_, chunk, [](lua_State* L) { return lua_pcall(L, 0, 1, 0); });
    }

    Scripts scripts_;
    lua_State* stock_ = luaL_newstate();
};

// Calls the stock function works on for as long as the machine lets it (a move of 2^53
// elements): in a mod they end as a call past its limit, here a lowered one.
const char* const kStockWorksLong[] = {
    "table.move({1, 2, 3}, 1, 2^53, 2)",
};

bool works_long(const std::string& call)
{
    for (const char* c : kStockWorksLong)
        if (call == c)
            return true;
    return false;
}

// An object's identity is by design a number in a mod, an address in the stock library.
std::string identities_alike(std::string text)
{
    static const std::regex identity("(table|function|thread|userdata): (0x[0-9a-f]+|#[0-9]+)");
    return std::regex_replace(text, identity, "$1: <identity>");
}

TEST_F(StockParity, EveryWrappedFunctionAnswersAndFailsAsTheStockOne)
{
    int differing = 0;
    for (const std::string& call : all_calls()) {
        const std::string chunk = chunk_of(call);
        if (works_long(call)) {
            const uint64_t instructions = script_limits.instructions;
            script_limits.instructions = 10000000;
            const std::string mod = in_mod(chunk);
            script_limits.instructions = instructions;
            EXPECT_TRUE(script_test::has(mod, "script ran too long")) << call << ": " << mod;
            continue;
        }
        std::string mod = identities_alike(in_mod(chunk));
        std::string stock = identities_alike(in_stock(chunk));
        if (call == "math.randomseed()") { // seeds from the system's random source, answering with them
            mod = mod.substr(0, mod.find(' '));
            stock = stock.substr(0, stock.find(' '));
        }
        if (mod != stock && ++differing <= 30)
            ADD_FAILURE() << call << "\n  mod:   " << mod << "\n  stock: " << stock;
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(StockParity, ALibraryErrorNamesItsFunctionAndTheScriptsLine)
{
    const std::string chunk = chunk_of("string.sub('a', {})");
    EXPECT_EQ(in_mod(chunk), "false \"mods/parity/main.lua:3: bad argument #2 to 'sub' (number expected, got table)\"");
}

// The utf8 iterator handed math.mininteger as its position ends its walk, as the stock one
// does, and charges nothing for it.
TEST_F(StockParity, TheUtf8IteratorTakesAnyPosition)
{
    for (const char* position : {"math.mininteger", "math.mininteger + 1", "-1", "math.maxinteger"}) {
        const std::string chunk = chunk_of("(utf8.codes('abc'))('abc', " + std::string(position) + ")");
        EXPECT_EQ(in_mod(chunk), in_stock(chunk)) << position;
        EXPECT_EQ(in_mod(chunk), "true") << position;
    }
}

// Scripts working the libraries the way the interpreter's own tests of them do.
const char* const kLibraryScripts[] = {
    // utf8: every code point's round trip, walks both ways, lax decoding, bad sequences.
    R"(local out = {}
for _, c in ipairs({0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0x7FFFFFFF}) do
  local s = utf8.char(c)
  out[#out + 1] = #s .. ":" .. tostring(utf8.len(s, 1, -1, true)) .. ":" .. utf8.codepoint(s, 1, 1, true)
end
local s = "\u{0}a\u{E9}\u{20AC}\u{10348}z"
for p, c in utf8.codes(s) do out[#out + 1] = p .. "=" .. c end
for i = -8, 8 do out[#out + 1] = tostring(utf8.offset(s, i)) end
for _, bad in ipairs({"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80", "\xE4\xB8"}) do
  out[#out + 1] = tostring(utf8.len(bad)) .. "/" .. tostring(pcall(utf8.codepoint, bad))
  out[#out + 1] = tostring((select(2, pcall(function() for _ in utf8.codes(bad) do end end))))
  out[#out + 1] = tostring(pcall(function() for _ in utf8.codes(bad, true) do end end))
end
for _, i in ipairs({math.mininteger, -1, 0, 1, 2, 100, math.maxinteger}) do
  out[#out + 1] = tostring((select(2, pcall(utf8.offset, s, 1, i))))
  out[#out + 1] = tostring((select(2, pcall(utf8.len, s, i))))
end
local f, t, c = utf8.codes(s)
for _, i in ipairs({math.mininteger, -1, 0, 1, 3, #s, math.maxinteger}) do
  out[#out + 1] = table.concat({tostring(pcall(f, t, i))}, ",")
end
return table.concat(out, "\n"))",
    // string: packing round trips at every size and limit, formats, bytes and reps.
    R"(local out = {}
for n = 1, 16 do
  for _, v in ipairs({0, 1, -1, math.maxinteger, math.mininteger}) do
    local ok, s = pcall(string.pack, "<i" .. n, v)
    out[#out + 1] = tostring(ok) .. (ok and (#s .. ":" .. tostring(string.unpack("<i" .. n, s))) or s)
    ok, s = pcall(string.pack, ">I" .. n, v)
    out[#out + 1] = tostring(ok) .. (ok and #s or s)
  end
end
for _, f in ipairs({"!8 i3 d", "<! h b", "s1", "z", "j n", "xXi4", "i0", "!17", "c0"}) do
  out[#out + 1] = tostring((select(2, pcall(string.packsize, f))))
end
for _, f in ipairs({"%5.1f", "%-10s|", "%+d", "%#x", "%o", "%e", "%g", "%a", "%c", "%i", "%10.3q", "%99d", "%.100f"}) do
  out[#out + 1] = tostring((select(2, pcall(string.format, f, 65))))
end
out[#out + 1] = string.format("%q", 1 / 0) .. string.format("%q", math.mininteger) .. string.format("%q", 0.1)
out[#out + 1] = table.concat({string.byte("hello", -100, 100)}, ",")
out[#out + 1] = string.rep("ab", 3, "-") .. string.rep("x", 0) .. string.rep("x", -5)
out[#out + 1] = ("x"):rep(3) .. ("abc"):upper():lower():reverse()
return table.concat(out, "\n"))",
    // table: moves over each other, inserts and removes at every place, sorts, unpacks.
    R"(local out = {}
local function show(t) local s = {} for i = 1, #t do s[i] = tostring(t[i]) end return table.concat(s, ",") end
local a = {1, 2, 3, 4, 5}
table.move(a, 1, 3, 3) out[#out + 1] = show(a)
table.move(a, 2, 5, 1) out[#out + 1] = show(a)
out[#out + 1] = show(table.move({1, 2, 3}, 1, 0, 1, {9}))
for _, p in ipairs({0, 1, 3, 6, 7, -1}) do
  local t = {1, 2, 3, 4, 5}
  out[#out + 1] = tostring(pcall(table.insert, t, p, "x")) .. show(t)
  t = {1, 2, 3, 4, 5}
  out[#out + 1] = tostring((select(2, pcall(table.remove, t, p)))) .. show(t)
end
local t = {} for i = 1, 200 do t[i] = (i * 7919) % 211 end
table.sort(t) out[#out + 1] = show(t)
table.sort(t, function(x, y) return x > y end) out[#out + 1] = show(t)
out[#out + 1] = tostring((select(2, pcall(table.sort, {3, 1, "x"}))))
out[#out + 1] = table.concat({1, 2.5, "c"}, "-") .. table.concat({}, "x") .. table.concat({1, 2, 3}, ",", 2, 3)
out[#out + 1] = tostring((select(2, pcall(table.concat, {1, {}, 3}))))
out[#out + 1] = select("#", table.unpack({1, 2, nil, 4}, 1, 4)) .. select("#", table.unpack({}, 5, 4))
out[#out + 1] = tostring((select(2, pcall(table.unpack, {}, 1, 1e7))))
local p = table.pack(1, nil, 3) out[#out + 1] = p.n .. show(p)
return table.concat(out, "\n"))",
};

TEST_F(StockParity, LibraryScriptsRunInAModAsInTheStockInterpreter)
{
    for (const char* script : kLibraryScripts) {
        const std::string mod = in_mod(script);
        EXPECT_EQ(mod, in_stock(script)) << script;
        EXPECT_EQ(mod.find("not run"), std::string::npos) << mod;
    }
}

} // namespace
