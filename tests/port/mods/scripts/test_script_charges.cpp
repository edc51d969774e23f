// The library functions that work through a long input outside the interpreter charge the
// call's budget by that input's size, and those that can stop early charge as they go; a
// script sees objects by number, never by address.
#include <regex>
#include <string>

#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

namespace {

constexpr uint64_t kInstructions = 1000000;

// A budget far below what one pass over a few megabytes is charged.
struct SmallBudget {
    SmallBudget() { script_limits.instructions = script_limits.frame_instructions = kInstructions; }
    ~SmallBudget() { script_limits = ScriptLimits {}; }
};

// Inputs of 4 MiB (`big`, `bigcont`, `bigdates`) and of 64 bytes (`small`...), and a reader of
// load handing out pieces of a chunk.
const char* const kInputs = R"lua(
big = string.rep('a', 2 << 20)
bigmodule, smallmodule = 'big', 'small'
bigcont = 'a' .. string.rep('\x80', 2 << 20)
bigdates = string.rep('%n', 1 << 20)
small = string.rep('a', 64)
smallcont = 'a' .. string.rep('\x80', 64)
smalldates = string.rep('%n', 32)
function reader(text, pieces)
  local n = 0
  return function() n = n + 1 if n <= pieces then return text end end
end
)lua";

struct InputCase {
    const char* name;
    // `S`, `C`, `D` and `M` stand for a text, a continuation run, a date format and a module
    const char* call;
};

const InputCase kInputCases[] = {
    {"load", "load('return 1 -- ' .. S)"},
    {"load with a reader", "load(reader('--' .. S, 4))"},
    {"require", "require(M)"},
    {"os.date", "os.date(D)"},
    {"utf8.len", "utf8.len(S)"},
    {"utf8.codepoint", "#{utf8.codepoint(S, 1, -1)}"},
    {"utf8.offset", "utf8.offset(C, 2, 1)"},
    {"utf8.codes", "(function() for _ in utf8.codes(C) do end end)()"},
    {"string.upper", "#S:upper()"},
    {"string.lower", "#S:lower()"},
    {"string.reverse", "#S:reverse()"},
    {"string.sub", "#S:sub(2)"},
    {"string.byte", "#{S:byte(1, -1)}"},
    {"string.format", "#string.format('%s', S)"},
    {"string.pack", "#string.pack('s', S)"},
    {"string.unpack", "string.unpack(('i8'):rep(#S // 64), S)"},
    {"string.packsize", "string.packsize(('i1'):rep(#S // 2))"},
    {"tonumber", "tonumber(('1'):rep(#S))"},
    {"table.unpack", "#{table.unpack({}, 1, #S // 4)}"},
};

std::string with(std::string call, bool large)
{
    for (const auto& [mark, name] : {std::pair {'S', ""}, {'C', "cont"}, {'D', "dates"}, {'M', "module"}})
        for (size_t at = call.find(mark); at != std::string::npos; at = call.find(mark, at))
            call.replace(at, 1, std::string(large ? "big" : "small") + name);
    return call;
}

} // namespace

TEST(ScriptCharges, LibraryCallsAreChargedByTheSizeOfTheirInput)
{
    SmallBudget budget;
    Scripts s;
    s.mod("M", kInputs);
    s.file("M/big.lua", "return '" + std::string(1 << 20, 'x') + "'");
    s.file("M/small.lua", "return 'x'");
    s.start();
    ASSERT_TRUE(s.log("M").empty()) << s.log("M").front();
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(c.name);
        const std::string small = s.eval("M", with(c.call, false));
        EXPECT_FALSE(has(small, "error")) << with(c.call, false) << ": " << small;
        const std::string large = s.eval("M", with(c.call, true));
        EXPECT_TRUE(has(large, "script ran too long")) << with(c.call, true) << ": " << large;
    }
}

// The compiler's work can grow with the square of a chunk's length (each elseif of a chain
// walks every jump before it), so no charge by length bounds it: a compile is ended at the
// call's time limit, in load, in require and in main.lua alike. The test build ends the
// program when a call runs past its limit by more than a little.
TEST(ScriptCharges, ACompileEndsAtTheCallsTimeLimit)
{
    struct ShortCalls {
        ShortCalls() { script_limits.seconds = script_limits.frame_seconds = 0.2; }
        ~ShortCalls() { script_limits = ScriptLimits {}; }
    } short_calls;
    const std::string chain = "local x if x then " + [] {
        std::string elseifs;
        for (int i = 0; i < 60000; i++)
            elseifs += "elseif x then ";
        return elseifs;
    }() + " end";
    Scripts s;
    s.mod("M", "chain = vorl.read_file('chain.lua')");
    s.file("M/chain.lua", chain);
    s.mod("N", chain);
    s.start();
    ASSERT_TRUE(s.log("M").empty()) << s.log("M").front();
    for (const char* call : {"load(chain)", "load(chain, 'chain', 'bt', {})", "require('chain')"})
        EXPECT_TRUE(has(s.eval("M", call), "script ran too long")) << call;
    ASSERT_FALSE(s.log("N").empty());
    EXPECT_TRUE(has(s.log("N").front(), "main.lua: script ran too long")) << s.log("N").front();
    // A chunk that compiles in time is loaded as ever, with the environment it is given.
    EXPECT_EQ(s.eval("M", "load('return x', 'x', 'bt', {x = 5})()"), "5");
    EXPECT_EQ(s.eval("M", "(function() local parts, i = {'return 2 ', '+ 3'}, 0 "
                          "return load(function() i = i + 1 return parts[i] end)() end)()"),
              "5");
    EXPECT_TRUE(has(s.eval("M", "select(2, load('x = ', '=bad'))"), "bad:1:")) << "an error names the chunk";
}

TEST(ScriptCharges, WorkThatStopsEarlyIsChargedAsItGoes)
{
    SmallBudget budget;
    Scripts s;
    s.mod("M",
          "proxy = setmetatable({}, {__index = function(_, k) if k > 3 then error('no element ' .. k, 0) end "
          "return k end, __newindex = function(_, k) error('read-only ' .. k, 0) end})\n"
          "list = {} for i = 1, 100000 do list[i] = -i end");
    s.start();
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"table.move(proxy, 1, 1 << 40, 1, {})", "no element 4"},
        {"table.move({}, 1, 1 << 40, 1, proxy)", "read-only 1"},
        {"table.concat(proxy, '', 1, 1 << 40)", "no element 4"},
        {"table.sort(list, function(a, b) error('cannot order', 0) end)", "cannot order"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.eval("M", c.call), std::string("error: ") + c.error) << c.call;
    // Without a function of its own the sort is charged first: far over this budget.
    EXPECT_TRUE(has(s.eval("M", "table.sort(list)"), "script ran too long"));
}

TEST(ScriptCharges, SortWorksOnAListWithAMetatable)
{
    Scripts s;
    s.mod("M", "");
    s.start();
    EXPECT_EQ(s.eval("M", "(function() local t = setmetatable({3, 1, 2}, {}) table.sort(t) return t[1], t[2], t[3] end)()"),
              "1,2,3");
    EXPECT_EQ(s.eval("M", "(function() local t = setmetatable({3, 1, 2}, {__index = rawget}) "
                          "table.sort(t, function(a, b) return a > b end) return t[1], t[2], t[3] end)()"),
              "3,2,1");
}

TEST(ScriptCharges, ObjectsAreShownByNumberNotByAddress)
{
    Scripts s;
    s.mod("M", "t = {} print(t, vorl.read8, coroutine.create(print))");
    s.start();
    const std::regex numbered(R"((table|function|thread|userdata): #\d+)");
    for (const char* value : {"t", "vorl.read8", "print", "coroutine.running()"}) {
        SCOPED_TRACE(value);
        const std::string text = s.eval("M", std::string("tostring(") + value + ")");
        EXPECT_TRUE(std::regex_match(text, numbered)) << text;
        EXPECT_EQ(s.eval("M", std::string("string.format('%s', ") + value + ")"), text);
        EXPECT_EQ(s.eval("M", std::string("'x: ' .. string.format('%p', ") + value + ")"),
                  "x: " + text.substr(text.find('#')));
    }
    EXPECT_EQ(s.eval("M", "tostring(t) == tostring(t), tostring(t) ~= tostring({})"), "true,true");
    EXPECT_EQ(s.eval("M", "string.format('[%8p|%-6p|%p]', 'abc', 1, 'abc')"),
              s.eval("M", "'[' .. string.format('%8s', string.format('%p', 'abc')) .. '|(null)|' .. "
                          "string.format('%p', 'abc') .. ']'"));
    EXPECT_EQ(s.eval("M", "tostring(setmetatable({}, {__tostring = function() return 'mine' end}))"), "mine");
    EXPECT_TRUE(has(s.eval("M", "tostring(setmetatable({}, {__name = 'Thing'}))"), "Thing: #"));
    EXPECT_EQ(s.eval("M", "tostring(1.5), tostring(nil), string.format('%s %d %%p', 2, 3)"), "1.5,nil,2 3 %p");
    // Seeds of the random numbers never come from an address either.
    const std::string seeds = s.eval("M", "math.randomseed()");
    const auto state = std::to_string(reinterpret_cast<uintptr_t>(s.runtime("M")->L));
    EXPECT_FALSE(has(seeds, state)) << seeds;
    EXPECT_NE(seeds, s.eval("M", "math.randomseed()"));
    EXPECT_EQ(s.eval("M", "math.randomseed(5, 7)"), "5,7");
    ASSERT_EQ(s.log("M").size(), 1u);
    EXPECT_TRUE(std::regex_match(s.log("M")[0], std::regex(R"(table: #\d+ function: #\d+ thread: #\d+)")))
        << s.log("M")[0];
}
