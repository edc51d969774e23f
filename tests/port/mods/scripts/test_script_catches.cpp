// A call's limits hold for every coroutine it runs: many short coroutines, each ending
// before its first count, still run on the call's clock; and the error that ends a call
// inside a coroutine ends its resumers too, whether they resume, wrap or pcall, and no
// message handler runs past it.
#include <chrono>
#include <string>
#include <vector>

#include "game/registry/game_functions.gen.h"
#include "port/mods/mods.h"
#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

namespace {

// Coroutines that each end long before the interpreter's count looks at the budget, many
// thousands of them: seconds of work in all, far past the lowered limit.
const char* const kSpawn = R"lua(
local create, resume = coroutine.create, coroutine.resume
function spawn(depth, width)
  if depth == 0 then local x = 0; for i = 1, 4500 do x = x + i end; return end
  for i = 1, width do resume(create(spawn), depth - 1, width) end
end
function spawn_wrapped(depth, width)
  if depth == 0 then local x = 0; for i = 1, 4500 do x = x + i end; return end
  for i = 1, width do pcall(coroutine.wrap(spawn_wrapped), depth - 1, width) end
end
)lua";

struct LowTime {
    LowTime()
    {
        script_limits.seconds = script_limits.frame_seconds = 0.1;
        script_limits.instructions = script_limits.frame_instructions = uint64_t {1} << 50;
    }
    ~LowTime() { script_limits = ScriptLimits {}; }
};

} // namespace

// The reproducer in each place a call starts: main.lua, a frame handler, a hook (ended
// before it reaches original), by resume and by wrap.
TEST(ScriptCatches, ManyShortCoroutinesRunOnTheCallsClock)
{
    const struct {
        const char* folder;
        const char* main_lua;
        const char* error_start;
    } cases[] = {
        {"Main", "spawn(2, 300) vorl.log('went on')", "main.lua: "},
        {"MainWrapped", "spawn_wrapped(2, 300) vorl.log('went on')", "main.lua: "},
        {"Frame", "vorl.on('frame', function() spawn(2, 300) vorl.log('went on') end)",
         "error (handler turned off): "},
        {"Hook",
         "vorl.hook('site_move_cursor', function(original, a, b) spawn(2, 300) vorl.log('went on') "
         "return original(a, b) end)",
         "error in hook site_move_cursor (hook turned off): "},
    };
    LowTime low;
    Scripts s;
    for (const auto& c : cases)
        s.mod(c.folder, std::string(kSpawn) + c.main_lua);
    s.start();
    mods_frame();
    mods_frame();
    site_move_cursor(1, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::vector<std::string> log = s.log(c.folder);
        ASSERT_EQ(log.size(), 1u) << log.back();
        EXPECT_EQ(log[0].rfind(c.error_start, 0), 0u) << log[0];
        EXPECT_TRUE(has(log[0], "script ran too long (over 0.1")) << log[0];
    }
}

// Once the call is out of its budget, no resumer catches that and goes on: not the one
// that resumed, not a pcall around it, not a message handler (which the interpreter runs
// with its hooks off for an error its count hook raised), not a sibling coroutine.
TEST(ScriptCatches, AnErrorOfTheBudgetInACoroutineEndsItsResumers)
{
    const char* const catches[] = {
        "print(coroutine.resume(coroutine.create(function() while true do end end)))",
        "print(pcall(coroutine.wrap(function() while true do end end)))",
        "local co = coroutine.wrap(function() coroutine.yield() while true do end end) co()\n"
        "print(pcall(co))",
        "print(xpcall(coroutine.wrap(function() while true do end end), function(e) print('handled') return e end))",
        "print(xpcall(function() while true do end end, function(e) print('handled') return e end))",
        "print(xpcall(function() while true do end end, function(e) for i = 1, 1e8 do end return e end))",
        "local inner = coroutine.wrap(function() while true do end end)\n"
        "print(coroutine.resume(coroutine.create(function() print(pcall(inner)) end)))",
        "pcall(coroutine.wrap(function() while true do end end))\n"
        "print(coroutine.resume(coroutine.create(function() print('sibling') end)))",
        "local co <close> = setmetatable({}, {__close = function() print('closed') end})\n"
        "print(coroutine.resume(coroutine.create(function() while true do end end)))",
        "while true do coroutine.resume(coroutine.create(function() end)) end",
    };
    LowTime low;
    Scripts s;
    for (size_t i = 0; i < std::size(catches); i++)
        s.mod("M" + std::to_string(i), catches[i]);
    s.start();
    for (size_t i = 0; i < std::size(catches); i++) {
        SCOPED_TRACE(catches[i]);
        const std::vector<std::string> log = s.log("M" + std::to_string(i));
        ASSERT_EQ(log.size(), 1u) << log.front();
        EXPECT_TRUE(has(log[0], "main.lua: ")) << log[0];
        EXPECT_TRUE(has(log[0], "script ran too long (over 0.1")) << log[0];
    }
}

// The wall clock ends a call whose processor time is within its limit, and a frame's
// worth of it ends the mod's handlers of that frame.
TEST(ScriptCatches, TheWallClockEndsACallToo)
{
    struct Limits {
        Limits()
        {
            script_limits.seconds = script_limits.frame_seconds = 2; // a loop ends by this one too
            script_limits.instructions = script_limits.frame_instructions = uint64_t {1} << 50;
            script_limits.wall_seconds = 0.2;
            script_limits.frame_wall_seconds = 0.3;
        }
        ~Limits() { script_limits = ScriptLimits {}; }
    } limits;
    Scripts s;
    s.mod("Loop", "vorl.on('frame', function() while true do end end)");
    s.mod("Busy", "for i = 1, 50 do vorl.on('frame', function() local t = os.clock() "
                  "while os.clock() - t < 0.1 do end vorl.log('h' .. i) end) end");
    s.start();
    mods_frame();
    const std::vector<std::string> loop = s.log("Loop");
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_TRUE(has(loop[0], "script ran too long (over 0.2 seconds of the wall clock in one call)")) << loop[0];
    size_t ran = 0;
    for (const std::string& line : s.log("Busy")) {
        if (line[0] == 'h')
            ran++;
        else
            EXPECT_TRUE(has(line, "seconds of the wall clock in one")) << line;
    }
    EXPECT_LE(ran, 4u);
}

// A hook that calls its own function again runs each level on what the level around it
// has left, not on a fresh limit of its own: of thirty levels of 0.04 seconds each, those
// within one call's limit run.
TEST(ScriptCatches, AHookCallingItsOwnFunctionRunsOnOneClock)
{
    LowTime low;
    // The frame's clock stays out of it: it alone would end the nesting too.
    script_limits.frame_seconds = 10;
    Scripts s;
    s.mod("M", "levels = 0\n"
               "vorl.hook('heap_get_free', function(original)\n"
               "  levels = levels + 1\n"
               "  local t = os.clock() while os.clock() - t < 0.04 do end\n"
               "  if levels < 30 then vorl.call('heap_get_free') end\n"
               "  return original()\n"
               "end)");
    s.start();
    heap_get_free();
    EXPECT_LE(std::stoi(s.eval("M", "levels")), 4);
    const std::vector<std::string> log = s.log("M");
    ASSERT_FALSE(log.empty());
    for (const std::string& line : log)
        EXPECT_TRUE(has(line, "script ran too long (over 0.1")) << line;
}

namespace {

// A native override of site_move_cursor that is the game at work: longer than a script's
// whole clock, a frame shown, then a call of the hooked heap_get_free.
s32 busy_cursor_override(s32, s32)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
    }
    mods_frame();
    return heap_get_free();
}

} // namespace

// The game's time under a mod's hook is the game's even where another mod's hook stands
// between it and the mod's next hook (hooks on one function run as a chain): W's hook on
// heap_get_free runs on a fresh clock after the frame its own call into the game showed,
// whatever P's hook in front of it did not.
TEST(ScriptCatches, AnotherModsHookBetweenTwoHooksOfAModKeepsTheGamesTimeTheGames)
{
    LowTime low;
    Scripts s;
    s.mod("W", "vorl.hook('site_move_cursor', function(original, a, b) return original(a, b) end)\n"
               "vorl.hook('heap_get_free', function(original) return original() end)");
    s.mod("P", "vorl.hook('heap_get_free', function(original) return original() end)");
    s.start("+W|+P");
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&busy_cursor_override), nullptr), 0);
    site_move_cursor(0, 0);
    EXPECT_TRUE(s.log("W").empty()) << s.log("W").front();
    EXPECT_TRUE(s.log("P").empty()) << s.log("P").front();
}

// Each call of a file function is charged as much work as its system calls take and meets
// the clock: a loop of saves ends after a few of them, not after the thousands that fit
// between two counts of the interpreter (each as long as the disk makes it).
TEST(ScriptCatches, EveryFileCallMeetsTheBudget)
{
    struct Limits {
        Limits() { script_limits.instructions = script_limits.frame_instructions = 200000; }
        ~Limits() { script_limits = ScriptLimits {}; }
    } limits;
    Scripts s;
    s.mod("M", "n = 0 for i = 1, 1e7 do vorl.save('x', 'y') n = n + 1 end");
    s.start();
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "script ran too long (over 200000 instructions in one call)")) << log[0];
    EXPECT_LE(std::stoi(s.eval("M", "n")), 20);
}
