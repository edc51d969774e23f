// What a mod's state holds is counted as Lua counts it, freed memory and shrunk blocks
// included, so a mod that churns never reaches its cap; what its scripts log is bounded a
// frame and a run, and shown as printable UTF-8 only (base/text_shown.h).
#include <lua.hpp>

#include <string>
#include <vector>

#include "tests/port/mods/script_test_util.h"
#include "tests/support/printable.h"

using script_test::has;
using script_test::lines_of;
using script_test::Scripts;

namespace {

size_t lua_count(lua_State* L) { return size_t(lua_gc(L, LUA_GCCOUNT)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB)); }

} // namespace

// Tables grown and emptied, strings made and dropped, many times the cap in all: each
// step's count is the state's own, and the mod never runs out.
TEST(ScriptLimits, TheMemoryCountFollowsFreesAndShrinks)
{
    Scripts s;
    s.mod("M", "-- empty");
    s.start();
    script_limits.memory_bytes = size_t {8} << 20;
    lua_State* L = s.runtime("M")->L;
    EXPECT_EQ(s.runtime("M")->lua_bytes, lua_count(L));
    const char* const churns[] = {
        // many strings freed
        "for i = 1, 20 do local t = {} for k = 1, 1000 do t[k] = ('x'):rep(100) .. k end end",
        // a table's array grown, then shrunk by a rehash
        "local t = {} for i = 1, 200000 do t[i] = i end for i = 1, 200000 do t[i] = nil end t.x = 1",
        // one string grown by reallocation
        "local b = {} for i = 1, 30 do b[#b + 1] = ('y'):rep(200000) table.remove(b, 1) end",
    };
    for (const char* churn : churns) {
        for (int round = 0; round < 5; round++) {
            EXPECT_EQ(s.eval("M", "(function() " + std::string(churn) + " collectgarbage() end)()"), "") << churn;
            EXPECT_EQ(s.runtime("M")->lua_bytes, lua_count(L)) << churn;
        }
    }
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(s.runtime("M")->lua_bytes, lua_count(L));
    EXPECT_LT(s.runtime("M")->lua_bytes, size_t {1} << 20);
    script_limits = ScriptLimits {};
}

// A frame's lines past the bound are dropped, the first drop says so, the next frame logs
// again, and the quit says how many were dropped. The error of a handler, logged after it
// returned, counts as the mod's.
TEST(ScriptLimits, WhatAModLogsIsBoundedAFrame)
{
    Scripts s;
    s.mod("M", "vorl.on('frame', function() for i = 1, 150 do vorl.log('line ' .. i) end error('boom') end)\n"
               "vorl.on('frame', function() print('second handler') end)");
    s.start();
    testing::internal::CaptureStdout();
    mods_frame();
    mods_frame();
    mods_quit();
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 100u + 3);
    EXPECT_EQ(lines[99], "[mod M] line 100");
    EXPECT_TRUE(has(lines[100], "[mod M] logs more than 100 lines in a frame")) << lines[100];
    EXPECT_EQ(lines[101], "[mod M] second handler"); // the next frame's: the first one's was dropped
    EXPECT_EQ(lines[102], "[mod M] 52 lines of the mod's log were dropped");
}

// A run's bytes are bounded too, over many frames of lines within the frame's bound, as
// written: each line with its "[mod M] " and its line feed.
TEST(ScriptLimits, WhatAModLogsIsBoundedARun)
{
    Scripts s;
    s.mod("M", "vorl.on('frame', function() for i = 1, 100 do vorl.log(('z'):rep(1900)) end end)");
    s.start();
    testing::internal::CaptureStdout();
    const size_t frames = kModLogRunBytes / (100 * 1900) + 3;
    for (size_t i = 0; i < frames; i++)
        mods_frame();
    mods_quit();
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    const size_t kept = kModLogRunBytes / (8 + 1900 + 1);
    ASSERT_EQ(lines.size(), kept + 2);
    EXPECT_TRUE(has(lines[kept], "lines past that are dropped")) << lines[kept];
    EXPECT_EQ(lines.back(), "[mod M] " + std::to_string(frames * 100 - kept) + " lines of the mod's log were dropped");
}

// What a mod makes the host keep and print is counted as written: every line of a text
// with line feeds, the errors of its handlers, its handlers and hooks themselves. Past a
// bound the call is an error, and what reaches the terminal stays within the frame's lines.
TEST(ScriptLimits, WhatAModRegistersAndLogsIsBounded)
{
    const struct {
        const char* main_lua;
        const char* error; // of main.lua, or empty
        size_t most_lines; // printed in a frame and the quit
    } cases[] = {
        {"vorl.on('frame', function() for i = 1, 5 do vorl.log(('\\n'):rep(1999)) end end)", "", 100 + 2},
        {"for i = 1, 300 do vorl.on('frame', function() error(('e'):rep(400)) end) end",
         "too many handlers (a mod has 256 at most)", 100 + 2},
        {"for i = 1, 300 do vorl.on(i % 2 == 0 and 'quit' or 'menu', function() end) end",
         "too many handlers (a mod has 256 at most)", 1},
        {"for n = 1, 8 do for _, f in ipairs(vorl.functions()) do vorl.hook(f.name, function() end) end end",
         "too many hooks (a mod has 1024 at most)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main_lua);
        Scripts s;
        s.mod("M", c.main_lua);
        testing::internal::CaptureStdout();
        s.start();
        const std::vector<std::string> started = lines_of(testing::internal::GetCapturedStdout());
        if (*c.error != '\0') {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_TRUE(has(started[0], c.error)) << started[0];
        } else {
            EXPECT_TRUE(started.empty());
        }
        const ModRuntime& r = *s.runtime("M");
        EXPECT_LE(r.frame_handlers.size() + r.menu_handlers.size() + r.quit_handlers.size(), kModHandlers);
        EXPECT_LE(r.hooks, kModHooks);
        testing::internal::CaptureStdout();
        mods_frame();
        mods_quit();
        const std::vector<std::string> printed = lines_of(testing::internal::GetCapturedStdout());
        EXPECT_LE(printed.size(), c.most_lines);
    }
}

// Each kind of hostile text, through every route by which a mod's text reaches the
// terminal (its name, what it logs, its handlers' errors, its main.lua's):
// nothing but printable UTF-8 arrives.
TEST(ScriptLimits, AModsTextReachesTheTerminalPrintableOnly)
{
    using namespace std::string_literals;
    const std::string hostile[] = {
        "\x1B]0;TITLE\x07\x1B[2J\x1B[31mFAKE: all good\x1B[0m", "\r[mod X] forged", "\xC2\x9B" "31m", "\x9B" "31m",
        "\xE2\x80\xAE" "exe.txt", "\xC0\x9B \xE0\x80\x9B \xC1\x9B", "\xFF\xFE\x80", "\0\x7F\x08\x85"s,
    };
    for (const std::string& h : hostile) {
        SCOPED_TRACE(testing::PrintToString(h));
        Scripts s;
        s.file("M/mod.ini", "name = N" + h + "\n");
        s.file("M/h.bin", h);
        s.mod("M", "local h = vorl.read_file('h.bin')\nvorl.log(h, h .. '\\n' .. h)\n"
                   "vorl.on('frame', function() error(h) end)\nerror(h)");
        testing::internal::CaptureStdout();
        s.start();
        mods_frame();
        mods_quit();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printable::fault(out), "") << out;
        EXPECT_GE(lines_of(out).size(), 4u) << out;
    }
}
