// What a mod's state holds is counted as Lua counts it, freed memory and shrunk blocks
// included, so a mod that churns never reaches its cap; what its scripts log is bounded a
// frame and a run, and shown as printable UTF-8 only.
#include <lua.hpp>

#include <string>
#include <vector>

#include "tests/port/mods/script_test_util.h"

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
// again, and the quit says how many were dropped. The program's own lines about the mod
// (an error) are never dropped.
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
    ASSERT_EQ(lines.size(), 100u + 4);
    EXPECT_EQ(lines[99], "[mod M] line 100");
    EXPECT_TRUE(has(lines[100], "[mod M] logs more than 100 lines in a frame")) << lines[100];
    EXPECT_TRUE(has(lines[101], "error (handler turned off)")) << lines[101];
    EXPECT_EQ(lines[102], "[mod M] second handler"); // the next frame's: the first one's was dropped
    EXPECT_EQ(lines[103], "[mod M] 51 lines of the mod's log were dropped");
}

// A run's bytes are bounded too, over many frames of lines within the frame's bound.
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
    const size_t kept = kModLogRunBytes / 1900;
    ASSERT_EQ(lines.size(), kept + 2);
    EXPECT_TRUE(has(lines[kept], "lines past that are dropped")) << lines[kept];
    EXPECT_EQ(lines.back(), "[mod M] " + std::to_string(frames * 100 - kept) + " lines of the mod's log were dropped");
}

// Only printable UTF-8 reaches the terminal and the log: controls of both sets, invalid
// bytes, the marks that turn text around and invisible characters are escaped.
TEST(ScriptLimits, LoggedTextIsPrintableUtf8)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain é 日本 🎮", "plain é 日本 🎮"},
        {"\x1B[31m\x7F", "\\x1B[31m\\x7F"},
        {"csi \xC2\x9B" "31m", "csi \\u{9B}31m"},
        {"raw \x9B" "31m", "raw \\x9B31m"},
        {"\xE2\x80\xAE" "txt.exe", "\\u{202E}txt.exe"},
        {"rlm \xE2\x80\x8F lri \xE2\x81\xA6 bom \xEF\xBB\xBF", "rlm \\u{200F} lri \\u{2066} bom \\u{FEFF}"},
        {"ls \xE2\x80\xA8 nc \xEF\xBF\xBF tag \xF3\xA0\x80\x81", "ls \\u{2028} nc \\u{FFFF} tag \\u{E0001}"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80 cut \xE6\x97", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80 cut \\xE6\\x97"},
        {"past \xF4\x90\x80\x80", "past \\xF4\\x90\\x80\\x80"},
        {"two\nlines\x85", "two\nlines\\x85"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mod_text_shown_lines(c.text), c.shown) << c.text;
}
