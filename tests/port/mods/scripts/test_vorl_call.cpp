// What vorl.call lets a script reach: the functions that write host files or reach the
// memory card never run, the ones that end frames only from a frame handler and one at a
// time, and the time a called function takes is the game's, not the script's.
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "port/mods/mods.h"
#include "game/services/host_services.h"
#include "tests/port/host/host_test_util.h"
#include "tests/port/mods/script_test_util.h"

using script_test::GameFrames;
using script_test::has;
using script_test::Scripts;

namespace {

// Mod M with that main.lua, started.
struct Started {
    Scripts s;
    explicit Started(const std::string& main_lua = "-- empty")
    {
        s.mod("M", main_lua);
        s.start();
    }
    std::string operator()(const std::string& chunk) const { return s.eval("M", chunk); }
};

} // namespace

// Every function the registry says writes host files or reaches the card is refused
// wherever the script calls it from, naming the function and why; none of them runs.
TEST(VorlCall, FunctionsReachingFilesOrTheCardAreRefused)
{
    host_test::TempDir dir;
    const std::string victim = dir / "victim.txt";
    host_test::write_file(victim, "keep me");
    Started run;
    std::memcpy(g_arena + 0x1000, victim.c_str(), victim.size() + 1);

    struct Case {
        const char* call;
        const char* why;
    } cases[] = {
        {"vorl.call('vram_dump_tim', 0x80001000, 2, 0, 0, 16, 1, 0, 0)",
         "vram_dump_tim may not be called from a script: it writes host files"},
        {"vorl.call('mcard_start')", "mcard_start may not be called from a script: it reaches the memory card"},
        {"vorl.call('mcard_format')", "mcard_format may not be called from a script: it reaches the memory card"},
        {"vorl.call('mcard_unformat')", "mcard_unformat may not be called from a script: it reaches the memory card"},
        {"vorl.call('mcard_write_save', 0x80001000, 128)", "mcard_write_save may not be called from a script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string got = run(c.call);
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_TRUE(has(got, c.why)) << got;
    }
    EXPECT_EQ(host_test::read_file(victim), "keep me");

    // The table itself: every function of the card library's callers is marked, and so is
    // the one that writes files.
    for (int i = 0; i < kGameFunctionCount; i++) {
        if (std::strncmp(g_game_functions[i].name, "mcard_", 6) == 0) {
            EXPECT_TRUE(g_game_functions[i].reach & kReachCard) << g_game_functions[i].name;
        }
    }
    EXPECT_TRUE(g_game_functions[GFN_vram_dump_tim].reach & kReachFiles);
}

namespace {

// The names of the registered functions whose reach holds any of these bits, as a Lua list.
std::string lua_names_reaching(unsigned bits, unsigned without = 0)
{
    std::string list = "{";
    for (int i = 0; i < kGameFunctionCount; i++)
        if ((g_game_functions[i].reach & bits) && !(g_game_functions[i].reach & without))
            list += std::string("'") + g_game_functions[i].name + "',";
    return list + "}";
}

} // namespace

// A frame handler may run frames, so the frames rule lets every function through there:
// the card and the files are refused all the same, also for the functions that run frames
// too (the boot, the menus, the site). Each is hooked first, so one that got through shows
// in the log and never reaches the card.
TEST(VorlCall, FunctionsReachingFilesOrTheCardAreRefusedInAFrameHandler)
{
    GameFrames frames;
    const std::string names = lua_names_reaching(kReachCard | kReachFiles);
    Started run("names = " + names +
                "\n"
                "for _, name in ipairs(names) do\n"
                "  vorl.hook(name, function() vorl.log('ran ' .. name) end)\n"
                "end\n"
                "vorl.on('frame', function()\n"
                "  for _, name in ipairs(names) do\n"
                "    local ok, e = pcall(vorl.call, name)\n"
                "    vorl.log(ok and ('called ' .. name) or e)\n"
                "  end\n"
                "end)\n");
    ASSERT_TRUE(has(names, "'game_boot_init'") && has(names, "'mcard_start'") && has(names, "'vram_dump_tim'"))
        << names;
    GameFrames::frame_hook();
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), size_t(std::count(names.begin(), names.end(), ',')));
    for (const std::string& line : log) {
        EXPECT_TRUE(has(line, "may not be called from a script: it reaches the memory card") ||
                    has(line, "may not be called from a script: it writes host files"))
            << line;
    }
}

// A hook on a function that reaches the card or the files but runs no frames stands
// inside the game's frame like any other hook: a frame-running call there is refused.
TEST(VorlCall, OnlyHooksOnFrameRunningFunctionsMayRunFrames)
{
    GameFrames frames;
    const std::string names = lua_names_reaching(kReachCard | kReachFiles, kReachFrames);
    Started run("for _, name in ipairs(" + names +
                ") do\n"
                "  vorl.hook(name, function()\n"
                "    local ok, e = pcall(vorl.call, 'loading_anim_draw', 0)\n"
                "    vorl.log(name .. ': ' .. (ok and 'ran' or e))\n"
                "  end)\n"
                "end\n");
    ASSERT_TRUE(has(names, "'mcard_start'") && has(names, "'vram_dump_tim'")) << names;
    int hooked = 0;
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        if (!(r.reach & (kReachCard | kReachFiles)) || (r.reach & kReachFrames))
            continue;
        uint64_t words[kHookWordCapacity] = {};
        r.invoker(r.dispatch, words); // the hook stands in for the function and never calls it
        hooked++;
    }
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), size_t(hooked));
    for (const std::string& line : log)
        EXPECT_TRUE(has(line, "loading_anim_draw may not be called from a script: it runs frames of the game, so only "
                              "a frame handler"))
            << line;
}

// A frame-running function is called from a frame handler, or from a hook on a function
// that runs frames itself, only: elsewhere the game is in the middle of a frame (drawing
// it, in the settings menu, in a hooked call of its own) or not running at all (main.lua,
// quit).
TEST(VorlCall, FrameRunningFunctionsOnlyFromTheFrameEvent)
{
    GameFrames frames;
    Started run(
        "function try(where, name)\n"
        "  local ok, e = pcall(vorl.call, name)\n"
        "  vorl.log(where .. ': ' .. (ok and 'ran' or e))\n"
        "end\n"
        "try('main', 'audio_node_play')\n"
        "vorl.on('draw', function() try('draw', 'ending_movie_play') end)\n"
        "vorl.on('menu', function() try('menu', 'gfx_frame_end') end)\n"
        "vorl.on('quit', function() try('quit', 'gfx_frame_end') end)\n"
        "vorl.hook('site_move_cursor', function(original, a, b)\n"
        "  try('hook', 'gfx_frame_end') return original(a, b)\n"
        "end)\n"
        "vorl.hook('gfx_bg_load_step', function(original, a)\n"
        "  try('frame-running hook', 'loading_anim_draw') return 1\n"
        "end)\n");
    mods_draw();
    mods_quit();
    site_move_cursor(0, 0);
    const uint32_t before_hook = frame_count();
    EXPECT_EQ(gfx_bg_load_step(0), 1);
    EXPECT_EQ(frame_count(), before_hook + 1);
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), 5u);
    // A hook on a function that runs frames stands where the game runs them.
    EXPECT_EQ(log[4], "frame-running hook: ran");
    const char* const where[] = {"main: ", "draw: ", "quit: ", "hook: "};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(log[i].rfind(where[i], 0), 0u) << log[i];
        EXPECT_TRUE(has(log[i], "may not be called from a script: it runs frames of the game, so only a frame "
                                "handler (or a hook on a function that runs frames) may call it"))
            << log[i];
    }

    // A chunk run outside every event is no frame handler either; nothing ran.
    const uint32_t before = frame_count();
    EXPECT_TRUE(has(run("vorl.call('gfx_frame_end')"), "so only a frame handler"));
    EXPECT_EQ(frame_count(), before);
}

// A frame handler that runs frames meets itself in the frame event of every frame it
// runs; one more frame-running call there would nest a frame inside the unfinished one,
// and each level one deeper. The inner call is refused, the outer one runs its frame, and
// the frame counter only ever moves forward.
TEST(VorlCall, FrameRunningCallsDoNotNest)
{
    GameFrames frames;
    Started run(
        "seen = {}\n"
        "depth = 0\n"
        "vorl.on('frame', function()\n"
        "  seen[#seen + 1] = vorl.frame()\n"
        "  if depth > 0 then\n"
        "    vorl.call('func_800220CC')\n" // a call that runs no frames ends no frame-running one
        "    local ok, e = pcall(vorl.call, 'loading_anim_draw')\n"
        "    vorl.log(ok and 'nested ran' or e)\n"
        "    return\n"
        "  end\n"
        "  depth = depth + 1\n"
        "  vorl.call('loading_anim_draw')\n"
        "  depth = depth - 1\n"
        "end)\n");
    GameFrames::frame_hook(); // the game's own frame
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "loading_anim_draw may not be called from a script: it runs frames of the game, and a "
                            "script's call of such a function runs already"))
        << log[0];
    EXPECT_EQ(run("#seen, seen[2] - seen[1]"), "2,1");

    GameFrames::frame_hook(); // the next frame: the handler may run one again
    EXPECT_EQ(run("#seen, seen[4] - seen[3], seen[3] - seen[2]"), "4,1,1");
    EXPECT_EQ(run.s.log("M").size(), 2u);
}

namespace {

// Game functions that do nothing of their own stand in for game code under test: one
// takes time and shows a frame at its end, one takes time without showing any, one shows
// the running call's deadline.
ModRuntime* g_runtime = nullptr;
std::vector<ScriptClock::time_point> g_deadlines;
// Records the deadline, then lengthens the limit of every call into the mod that starts
// from now on: a nested call's deadline then lies hours away.
void record_deadline()
{
    g_deadlines.push_back(g_runtime->deadline);
    script_limits.seconds = 3600;
}
constexpr auto kGameTime = std::chrono::milliseconds(60);
// The wall time of the game's work, from its start to the frame it shows at its end.
std::chrono::steady_clock::time_point g_work_begin, g_frame_begin;
// The game's work: processor time of the calling thread.
void take_game_time()
{
    g_work_begin = std::chrono::steady_clock::now();
    const auto end = ScriptClock::now() + kGameTime;
    while (ScriptClock::now() < end) {
    }
    g_frame_begin = std::chrono::steady_clock::now();
    mods_frame();
}
void take_time_without_frame() { std::this_thread::sleep_for(kGameTime); }

struct Probes {
    explicit Probes(ModRuntime* runtime)
    {
        g_runtime = runtime;
        g_deadlines.clear();
        EXPECT_EQ(hook_override_function("func_800220CC", reinterpret_cast<void*>(&record_deadline), nullptr), 0);
        EXPECT_EQ(hook_override_function("func_800220D4", reinterpret_cast<void*>(&take_game_time), nullptr), 0);
        EXPECT_EQ(hook_override_function("func_800220DC", reinterpret_cast<void*>(&take_time_without_frame), nullptr),
                  0);
    }
    ~Probes() { script_limits = ScriptLimits {}; }
};

} // namespace

// The work of the frames a function called by vorl.call shows is the game's: the
// script's deadline moves on by as much, so a media that plays for minutes never ends
// the script. Time the call takes without showing a frame stays the script's.
TEST(VorlCall, TheCalledFunctionsFramesAreTheGames)
{
    Started run;
    Probes probes(run.s.runtime("M"));
    const auto run_begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run("(function() vorl.call('func_800220CC') vorl.call('func_800220D4') vorl.call('func_800220CC') end)()"), "");
    const auto run_end = std::chrono::steady_clock::now();
    ASSERT_EQ(g_deadlines.size(), 2u);
    // The deadline moves on by the game's processor time, less only the script's wall time
    // around it: from the chunk's start to the game's work, and from its frame to the
    // chunk's end. However long a busy machine keeps the thread from running there, that
    // time is known here; it is a few milliseconds on a quiet one.
    const auto scripts = (g_work_begin - run_begin) + (run_end - g_frame_begin);
    EXPECT_GE(g_deadlines[1] - g_deadlines[0], kGameTime - scripts)
        << "the script's wall time around the game's work: "
        << std::chrono::duration<double, std::milli>(scripts).count() << " ms";

    g_deadlines.clear();
    EXPECT_EQ(run("(function() vorl.call('func_800220CC') vorl.call('func_800220DC') vorl.call('func_800220CC') end)()"), "");
    ASSERT_EQ(g_deadlines.size(), 2u);
    // The wait took hardly any processor time, yet its time is the script's.
    EXPECT_LE(g_deadlines[1] - g_deadlines[0], -kGameTime + std::chrono::milliseconds(20))
        << "a wait without a frame did not count against the deadline";
}

// A frame handler that calls the game again and again, each call waiting on the drive
// without showing a frame, spends its own time: it gets the time limit's error, and the
// frame's budget is spent with it.
TEST(VorlCall, WaitingWithoutFramesCountsAgainstTheLimits)
{
    Started run("vorl.on('frame', function() while true do vorl.call('func_800220DC') end end)");
    script_limits.seconds = 0.3;
    script_limits.frame_seconds = 0.3;
    mods_frame();
    script_limits = ScriptLimits {};
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "script ran too long (over 0.3")) << log[0];
    EXPECT_TRUE(script_frame_budget_spent(*run.s.runtime("M")));
}

// A call into the mod nested inside another (a hook of the mod run by its own vorl.call)
// has a clock of its own; when it returns, the outer call's deadline holds again, moved on
// only by the game's time in between. Here the nested call starts under a limit of hours:
// the outer call must not keep that.
TEST(VorlCall, TheOuterDeadlineHoldsAgainAfterANestedCall)
{
    Started run("vorl.hook('func_800220D4', function(original) return original() end)");
    Probes probes(run.s.runtime("M"));
    EXPECT_EQ(run("(function() vorl.call('func_800220CC') vorl.call('func_800220D4') vorl.call('func_800220CC') end)()"), "");
    ASSERT_EQ(g_deadlines.size(), 2u);
    // The game's time of the nested call counts; a second of slack for a busy machine.
    EXPECT_LT(g_deadlines[1] - g_deadlines[0], kGameTime + std::chrono::seconds(1));
}

// The loader left "reading" by a script never starts the read a called function waits
// for: the call gives up once the handler's time is up and the handler gets the time
// limit's error, instead of the game hanging for good.
TEST(VorlCall, AStalledReadEndsTheCallWithTheTimeLimit)
{
    GameFrames frames;
    Started run("vorl.on('frame', function()\n"
                "  vorl.write32(vorl.sym('g_cd_read_state'), 4)\n"
                "  vorl.write32(vorl.sym('g_bin_file_table') + 42 * 8 + 4, 64)\n"
                "  vorl.call('loading_anim_load')\n"
                "end)\n");
    script_limits.seconds = 0.3;
    GameFrames::frame_hook();
    script_limits = ScriptLimits {};
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "script ran too long (over 0.3")) << log[0];
    std::memset(arena_at(0x80000000u), 0, 0x200000); // the loader idle again
}

// The same with the mod's own hook on the poll the wait makes: each poll is a call into
// the game nested inside the one the handler made, and its end leaves the handler's
// time limit on the wait, which gives up as before. The wait polls once more as it gives
// up, to keep a read that ended just then: that poll's hook runs on the handler's time,
// which is up, and may end by the limit too.
TEST(VorlCall, AStalledReadEndsTheCallThroughAHookOnItsPoll)
{
    GameFrames frames;
    Started run("vorl.hook('cd_poll_load', function(original, slot) return original(slot) end)\n"
                "vorl.on('frame', function()\n"
                "  vorl.write32(vorl.sym('g_cd_read_state'), 4)\n"
                "  vorl.write32(vorl.sym('g_bin_file_table') + 42 * 8 + 4, 64)\n"
                "  vorl.call('loading_anim_load')\n"
                "end)\n");
    script_limits.seconds = 0.3;
    alarm(120); // a wait that lost its limit would spin for ever
    GameFrames::frame_hook();
    alarm(0);
    script_limits = ScriptLimits {};
    const std::vector<std::string> log = run.s.log("M");
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(has(log.back(), "error (handler turned off)")) << log.back();
    for (const std::string& line : log)
        EXPECT_TRUE(has(line, "script ran too long (over 0.3")) << line;
    EXPECT_LE(log.size(), 2u);
    std::memset(arena_at(0x80000000u), 0, 0x200000); // the loader idle again
}
