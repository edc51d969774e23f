// What a mod's script can reach of the host: the pure libraries, a clock and its own
// modules; no shell, no files, no native code and no precompiled chunks.
#include <lua.hpp>

#include <filesystem>
#include <sys/stat.h>

#include "port/mods/common/file_io.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/hang_guard.h"

using script_test::has;
using script_test::Scripts;
namespace fs = std::filesystem;

namespace {

// A precompiled chunk as the stock string.dump makes it.
std::string bytecode_of(const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string out;
    const std::string code = std::string("return string.dump(load(") + source + "))";
    if (luaL_dostring(L, code.c_str()) == LUA_OK) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        out.assign(s, len);
    }
    lua_close(L);
    return out;
}

} // namespace

TEST(ScriptSandbox, HostAccessIsAbsentOrRefused)
{
    const char* absent[] = {
        "os.execute", "os.getenv", "os.exit", "os.remove", "os.rename",       "os.tmpname",         "os.setlocale",
        "io",         "debug",     "dofile",  "loadfile",  "package.loadlib", "package.searchpath",
    };
    const char* present[] = {
        "os.clock",  "os.time",        "os.date", "os.difftime", "string.format", "table.concat",    "math.floor",
        "utf8.char", "coroutine.wrap", "require", "load",        "pcall",         "package.preload",
    };
    std::string script;
    for (const char* name : absent)
        script += "vorl.log('" + std::string(name) + "', " + name + " == nil)\n";
    for (const char* name : present)
        script += "vorl.log('" + std::string(name) + "', " + name + " ~= nil)\n";
    script += "vorl.log('cpath', package.cpath == '', #package.searchers)\n";
    Scripts s;
    s.mod("M", script);
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), std::size(absent) + std::size(present) + 1);
    for (const std::string& line : log)
        EXPECT_TRUE(has(line, " true")) << line;
    EXPECT_EQ(log.back(), "cpath true 2");
}

TEST(ScriptSandbox, LoadTakesTextChunksOnly)
{
    Scripts s;
    s.file("M/chunk.bin", bytecode_of("'return 5'"));
    s.mod("M",
          "local dumped = string.dump(function() return 1 end)\n"
          "vorl.log(load(dumped))\n"
          "vorl.log(load(dumped, 'x', 'b'))\n"
          "vorl.log(load('return 1 + 1', 'x', 'b'))\n"
          "vorl.log(load('return y', 'x', 'bt', {y = 'env'})())\n"
          "local parts = {'return ', '3'} local i = 0\n"
          "vorl.log(load(function() i = i + 1 return parts[i] end)())\n");
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(has(log[0], "nil attempt to load a binary chunk")) << log[0];
    EXPECT_TRUE(has(log[1], "nil attempt to load a binary chunk")) << log[1];
    EXPECT_EQ(log[2], "nil attempt to load a text chunk (mode is 'b')"); // as the stock load says
    EXPECT_EQ(log[3], "env");
    EXPECT_EQ(log[4], "3");
}

TEST(ScriptSandbox, PrecompiledMainLuaIsRefused)
{
    Scripts s;
    s.mod("M", bytecode_of("'vorl.log(\"ran\")'"));
    s.start();
    script_test::expect_main_lua_error(s, "M", "attempt to load a binary chunk");
}

TEST(ScriptSandbox, RequireFindsOnlyTheModsOwnLuaFiles)
{
    Scripts s;
    s.file("M/util.lua", "return {name = 'util'}");
    s.file("M/sub/deep.lua", "return {name = 'deep', arg = ...}");
    s.file("M/pack/init.lua", "return {name = 'pack'}");
    s.file("M/compiled.lua", bytecode_of("'return {name = \"compiled\"}'"));
    s.file("M/native.so",
           "\x7f"
           "ELF");
    s.file("Other/secret.lua", "return {name = 'secret'}");
    s.data().put("../outside.lua", "return {name = 'outside'}");
    s.mod("M",
          "vorl.log(require('util').name, require('sub.deep').name, require('pack').name)\n"
          "vorl.log(require('util') == require('util'), require('string') == string)\n"
          "local function try(name) local ok, e = pcall(require, name) vorl.log(name, ok, ok and e.name or e) end\n"
          "try('compiled')\n"
          "try('../Other/secret')\n"
          "try('..Other.secret')\n"
          "try('native')\n"
          "try('io')\n"
          "package.path = '" +
              s.data().path() + "/?.lua;" + s.data().mods() +
              "/Other/?.lua'\n"
              "try('outside')\n"
              "try('secret')\n");
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 9u) << log.back();
    EXPECT_EQ(log[0], "util deep pack");
    EXPECT_EQ(log[1], "true true");
    EXPECT_TRUE(has(log[2], "compiled false")) << log[2];
    EXPECT_TRUE(has(log[2], "binary chunk")) << log[2];
    EXPECT_TRUE(has(log[3], "../Other/secret false")) << log[3];
    EXPECT_TRUE(has(log[3], "may not hold '..'")) << log[3];
    EXPECT_TRUE(has(log[4], "..Other.secret false")) << log[4];
    for (size_t i = 5; i < 9; i++) {
        EXPECT_TRUE(has(log[i], " false")) << log[i];
        EXPECT_TRUE(has(log[i], "not found")) << log[i];
    }
}

// Links are judged by where they lead: one that stays in the mod folder works, one that
// leads out (to a file or through a folder) is not found, whatever it points at.
TEST(ScriptSandbox, RequireFollowsNoLinkOutOfTheModFolder)
{
    Scripts s;
    const std::string mods = s.data().mods();
    s.file("M/real.lua", "return {name = 'real'}");
    s.file("Other/secret.lua", "return {name = 'secret'}");
    s.file("Other/lib/init.lua", "return {name = 'lib'}");
    fs::create_symlink("real.lua", mods + "/M/inner.lua");
    fs::create_symlink(mods + "/Other/secret.lua", mods + "/M/link.lua");
    fs::create_symlink("/etc/passwd", mods + "/M/passwd.lua");
    fs::create_symlink(mods + "/Other", mods + "/M/outfolder");
    fs::create_symlink(mods + "/Other/lib", mods + "/M/lib");
    s.mod("M",
          "local function try(name) local ok, e = pcall(require, name) vorl.log(name, ok, ok and e.name or e) end\n"
          "try('inner') try('link') try('passwd') try('outfolder.secret') try('lib')\n");
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 5u) << log.back();
    EXPECT_EQ(log[0], "inner true real");
    for (size_t i = 1; i < 5; i++) {
        EXPECT_TRUE(has(log[i], " false module '")) << log[i];
        EXPECT_TRUE(has(log[i], "' not found:")) << log[i];
    }
}

// A module that is a folder, a FIFO or a device is no module; nothing hangs.
TEST(ScriptSandbox, OddModuleAndMainLuaFilesAreRefusedWithoutWaiting)
{
    const vorl_test::HangGuard guard("FIFOs and devices as a module and as main.lua");
    Scripts s;
    const std::string mods = s.data().mods();
    fs::create_directories(mods + "/M/dir.lua");
    s.file("M/keep.lua", "return {name = 'keep'}");
    ASSERT_EQ(mkfifo((mods + "/M/fifo.lua").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", mods + "/M/zero.lua");
    s.mod("M",
          "local function try(name) local ok, e = pcall(require, name) vorl.log(name, ok, ok and e.name or e) end\n"
          "try('dir') try('fifo') try('zero') try('keep')\n");
    fs::create_directories(mods + "/Folder/main.lua");
    fs::create_directories(mods + "/Fifo");
    ASSERT_EQ(mkfifo((mods + "/Fifo/main.lua").c_str(), 0600), 0);
    fs::create_directories(mods + "/Zero");
    fs::create_symlink("/dev/zero", mods + "/Zero/main.lua");
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 4u) << log.back();
    for (size_t i = 0; i < 3; i++)
        EXPECT_TRUE(has(log[i], "not found")) << log[i];
    EXPECT_EQ(log[3], "keep true keep");
    for (const char* odd : {"Folder", "Fifo"}) {
        SCOPED_TRACE(odd);
        script_test::expect_main_lua_error(s, odd, "not a regular file");
    }
    // An absolute link has no place beneath the mod's folder, wherever it points.
    script_test::expect_main_lua_error(s, "Zero", kModFileOutsideMessage);
}

// Lua built as C++: an error raised below C++ frames runs their destructors.
TEST(ScriptSandbox, LuaErrorsUnwindCppFrames)
{
    static int destroyed;
    struct Guard {
        ~Guard() { destroyed++; }
    };
    destroyed = 0; // a repeated run counts afresh
    lua_State* L = luaL_newstate();
    lua_pushcfunction(L, [](lua_State* S) -> int {
        Guard g;
        return luaL_error(S, "raised");
    });
    EXPECT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(destroyed, 1);
    lua_close(L);
}

// `original` takes its call context only from a userdata of the right type.
TEST(ScriptSandbox, OriginalRefusesAForeignContext)
{
    Scripts s;
    s.start();
    lua_State* L = luaL_newstate();
    lua_newuserdatauv(L, sizeof(CallContext), 0);
    lua_pushcclosure(L, &hook_original, 1);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_TRUE(has(lua_tostring(L, -1), "no call context"));
    lua_close(L);
}

// Closing a coroutine runs its __close handlers with Lua's count of C calls started
// afresh: 100,000 coroutines, each closing the next from a handler, overflowed the C
// stack. The chain now ends with an error deep inside, and a few levels still work.
TEST(ScriptSandbox, CoroutinesClosedFromCloseHandlersNestBoundedly)
{
    const char* chain = R"(
        function chain(n)
          local co = coroutine.create(function() end)
          for i = 1, n do
            local inner = co
            co = coroutine.create(function()
              local x <close> = setmetatable({}, {__close = function()
                closed = closed + 1
                local ok, err = coroutine.close(inner)
                if not ok then failure = failure or err end
              end})
              coroutine.yield()
            end)
            coroutine.resume(co)
          end
          closed, failure = 0, nil
          return coroutine.close(co), closed, failure
        end
    )";
    // Making the chain takes a while under the sanitizers: no clock ends it here.
    struct Unhurried {
        Unhurried()
        {
            script_limits.seconds = script_limits.frame_seconds = 3600;
            script_limits.wall_seconds = script_limits.frame_wall_seconds = 3600;
        }
        ~Unhurried() { script_limits = ScriptLimits {}; }
    } unhurried;
    Scripts s;
    s.mod("M", chain);
    s.start();
    EXPECT_EQ(s.eval("M", "chain(3)"), "true,3,nil");
    const std::string deep = s.eval("M", "chain(100000)");
    EXPECT_EQ(deep.rfind("true,", 0), 0u) << deep;
    EXPECT_TRUE(has(deep, "calls nested too deep")) << deep;
    EXPECT_EQ(s.eval("M", "coroutine.close(coroutine.create(print))"), "true");
    EXPECT_TRUE(has(s.eval("M", "coroutine.close(1)"), "bad argument #1 to 'close' (thread expected"));
}

// Lua runs finalizers with hooks turned off, so one that loops would hang the game past
// every limit: a metatable holding __gc (even a placeholder filled in later) is refused,
// every other metatable works, and __gc added after setmetatable finalizes nothing.
TEST(ScriptSandbox, FinalizersAreRefused)
{
    Scripts s;
    s.mod("M", "finalized = false\nfunction fin() finalized = true end\n");
    s.start();
    for (const char* mt : {"{__gc = fin}", "{__gc = true}", "{__gc = false}", "{__index = {}, __gc = fin}"}) {
        SCOPED_TRACE(mt);
        const std::string r = s.eval("M", std::string("setmetatable({}, ") + mt + ")");
        EXPECT_TRUE(has(r, "mods can't use __gc")) << r;
    }
    EXPECT_EQ(s.eval("M",
                     "(function() local mt = {} local t = setmetatable({}, mt) mt.__gc = function() finalized = true "
                     "end t = nil collectgarbage() collectgarbage() return finalized end)()"),
              "false");
    EXPECT_EQ(s.eval("M",
                     "(function() local t = {} local r = setmetatable(t, {__index = function(_, k) return k .. '!' "
                     "end, __close = function() end, __tostring = function() return 'T' end}) "
                     "return r == t, t.x, tostring(t), getmetatable(setmetatable(t, nil)) end)()"),
              "true,x!,T,nil");
    EXPECT_TRUE(has(s.eval("M", "setmetatable(1, {})"), "bad argument #1 to 'setmetatable' (table expected"));
    EXPECT_TRUE(has(s.eval("M", "setmetatable({}, 1)"), "bad argument #2 to 'setmetatable' (nil or table expected"));
}
