// The mod script runtime: main.lua, the four events, the handlers' errors and the log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "game/registry/game_functions.gen.h"
#include "port/mods/common/text_case.h"
#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

using script_test::lines_of;

namespace {

// What the stock interpreter prints for a Lua expression list.
std::string lua_peer_print(const std::string& expressions)
{
    const std::string command = "lua5.4 -e 'print(" + expressions + ")' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return "(no lua5.4)";
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void native_frame(void* user) { std::printf("native frame %s\n", static_cast<const char*>(user)); }
void native_draw(void* user) { std::printf("native draw %s\n", static_cast<const char*>(user)); }

} // namespace

TEST(ScriptRuntime, ErrorInMainLuaIsLoggedOnceAndKeepsWhatItRegistered)
{
    Scripts s;
    s.mod("M", "vorl.on('frame', function() vorl.log('tick') end)\nerror('boom')\nvorl.log('not reached')");
    s.mod("Syntax", "vorl.log('x'\n");
    s.start();
    for (int i = 0; i < 3; i++)
        mods_frame();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(has(log[0], "main.lua: ")) << log[0];
    // Named from the mods folder on, whatever the data folder's path: Lua keeps only the
    // last 60 characters of a name, so a long one lost the mod's own.
    EXPECT_EQ(log[0], "main.lua: mods/M/main.lua:2: boom");
    EXPECT_EQ(log[1], "tick");
    EXPECT_EQ(log[3], "tick");
    script_test::expect_main_lua_error(s, "Syntax", "')' expected");
}

TEST(ScriptRuntime, HandlerFailingOnItsThirdCallIsTurnedOff)
{
    Scripts s;
    s.mod("M",
          "local n = 0\n"
          "vorl.on('frame', function() n = n + 1 vorl.log('frame ' .. n) if n == 3 then error('third') end end)\n"
          "vorl.on('frame', function() vorl.log('other') end)");
    s.start();
    for (int i = 0; i < 5; i++)
        mods_frame();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0], "frame 1");
    EXPECT_EQ(log[1], "other");
    EXPECT_EQ(log[4], "frame 3");
    EXPECT_TRUE(has(log[5], "error (handler turned off): ")) << log[5];
    EXPECT_TRUE(has(log[5], "main.lua:2: third")) << log[5];
    EXPECT_EQ(log[6], "other"); // the other handler goes on
    EXPECT_EQ(log[8], "other");
}

TEST(ScriptRuntime, LongErrorLinesAreCutAt511Characters)
{
    Scripts s;
    s.mod("M",
          "vorl.on('frame', function() error(string.rep('x', 1000), 0) end)\n"
          "vorl.hook('site_move_cursor', function() error(string.rep('y', 1000), 0) end)");
    s.start();
    mods_frame();
    site_move_cursor(1, 2);
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "error (handler turned off): " + std::string(511 - 28, 'x'));
    EXPECT_EQ(log[1], "error in hook site_move_cursor (hook turned off): " + std::string(511 - 50, 'y'));
}

TEST(ScriptRuntime, HandlerAddedDuringAnEventRunsInTheSamePass)
{
    Scripts s;
    s.mod("M",
          "vorl.on('frame', function()\n"
          "  vorl.log('first')\n"
          "  if not added then added = true vorl.on('frame', function() vorl.log('added') end) end\n"
          "end)\n"
          "vorl.on('frame', function() vorl.log('second') end)");
    s.start();
    mods_frame();
    EXPECT_EQ(s.log("M"), (std::vector<std::string> {"first", "second", "added"}));
    mods_frame();
    EXPECT_EQ(s.log("M").size(), 6u);
}

TEST(ScriptRuntime, LogKeepsTheLast200LinesAndPrintsAll)
{
    Scripts s;
    s.mod("M", "local n = 0\n"
               "vorl.on('frame', function() for i = 1, 50 do n = n + 1 print('line ' .. n) end end)");
    s.start();
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 5; frame++)
        mods_frame();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front(), "line 51");
    EXPECT_EQ(log.back(), "line 250");
    std::vector<std::string> printed = lines_of(out);
    ASSERT_EQ(printed.size(), 250u);
    EXPECT_EQ(printed.front(), "[mod M] line 1");
    EXPECT_EQ(printed.back(), "[mod M] line 250");
}

// A mod can't make the host hold more than its lines' worth: a long line is kept and
// printed cut, at a character's edge, ending in "...".
TEST(ScriptRuntime, LongLogLinesAreCutBeforeTheHostKeepsThem)
{
    Scripts s;
    s.mod("M",
          "local big = 'a' .. string.rep('\\u{e9}', 1 << 20)\n" // one byte, then two-byte characters
          "for i = 1, 50 do vorl.log(big) end\n"
          "vorl.log(string.rep('x', " + std::to_string(kModLogLineBytes) + "))");
    testing::internal::CaptureStdout();
    s.start();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 51u);
    for (size_t i = 0; i < 50; i++) {
        ASSERT_LE(log[i].size(), kModLogLineBytes);
        ASSERT_GE(log[i].size(), kModLogLineBytes - 4);
        ASSERT_EQ(log[i].substr(log[i].size() - 3), "...");
        ASSERT_EQ(log[i].size() % 2, 0u) << "'a', whole characters, then the three dots";
    }
    EXPECT_EQ(log[50], std::string(kModLogLineBytes, 'x')) << "a line of exactly the length stays whole";
    EXPECT_LT(out.size(), 51 * (kModLogLineBytes + 16));
}

TEST(ScriptRuntime, PrintSpellsValuesAsTheStockInterpreterDoes)
{
    const std::string values = "1, nil, true, false, 2.5, -0.0, 1e100, 2^63, math.mininteger, \"a\\0b\", 3 // 2";
    Scripts s;
    s.mod("M",
          "print(" + values +
              ")\nprint()\nprint(setmetatable({}, {__tostring = function() return 'T' end}))\n"
              "vorl.log(1, nil, true)");
    s.start();
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 4u);
    std::string peer = lua_peer_print(values); // tab-separated
    std::replace(peer.begin(), peer.end(), '\t', ' ');
    EXPECT_EQ(log[0], text_shown(peer)); // its zero byte escaped
    EXPECT_EQ(log[1], "");
    EXPECT_EQ(log[2], "T");
    EXPECT_EQ(log[3], "1 nil true");
}

TEST(ScriptRuntime, EventsRunModsInLoadOrderThenTheNativeCallbacks)
{
    Scripts s;
    const char* script = "for _, e in ipairs({'frame', 'draw', 'quit'}) do\n"
                         "  vorl.on(e, function() print(e) end)\n"
                         "end";
    s.mod("A", script);
    s.mod("B", script);
    s.mod("C", script);
    s.start("+B|-C|+A");
    static char tag[] = "x";
    native_frame_callbacks.push_back({&native_frame, tag});
    native_draw_callbacks.push_back({&native_draw, tag});
    testing::internal::CaptureStdout();
    mods_frame();
    mods_draw();
    mods_quit();
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              (std::vector<std::string> {"[mod B] frame", "[mod A] frame", "native frame x", "[mod B] draw",
                                         "[mod A] draw", "native draw x", "[mod B] quit", "[mod A] quit"}));
    EXPECT_EQ(s.runtime("C"), nullptr); // disabled: no runtime
}

TEST(ScriptRuntime, DrawHandlersTellTheOverlayWhetherToDraw)
{
    {
        Scripts s;
        s.start();
        EXPECT_FALSE(mods_have_draw());
        mods_frame();
        mods_draw();
        mods_quit();
    }
    Scripts s;
    s.mod("M", "vorl.on('draw', function() vorl.log(tostring(drawn)) drawn = true error('once') end)");
    s.file("Plain/readme.txt", "no script");
    s.start();
    ASSERT_NE(s.runtime("Plain"), nullptr);
    EXPECT_EQ(s.runtime("Plain")->L, nullptr);
    EXPECT_TRUE(mods_have_draw());
    mods_draw();
    EXPECT_FALSE(mods_have_draw());
    EXPECT_FALSE(ui_allowed);
    EXPECT_EQ(s.log("M").size(), 2u);
}

TEST(ScriptRuntime, VorlTableAndModulePath)
{
    Scripts s;
    s.mod("M",
          "vorl.log(vorl.dir, vorl.version, package.path, type(vorl.ui), print == vorl.log)\n"
          "vorl.on('tick', function() end)");
    s.start();
    const std::string dir = s.data().mods() + "/M";
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], dir + " 1 " + dir + "/?.lua;" + dir + "/?/init.lua table true");
    EXPECT_TRUE(has(log[1], "unknown event tick (frame, draw, menu, quit)")) << log[1];
}

TEST(ScriptRuntime, ModLogWithoutARuntime)
{
    testing::internal::CaptureStdout();
    mod_log(nullptr, "loose line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod ?] loose line\n");
}

// What a script logs reaches the terminal with its control bytes escaped, and each of its
// lines is marked as the mod's: no colour, no retitled terminal, no line of the program's.
TEST(ScriptRuntime, LoggedTextCantDriveTheTerminalOrForgeALine)
{
    Scripts s;
    s.mod("M", "vorl.log('plain \\27[31mRED\\27]0;TITLE\\7 and\\n[vorl] exit at frame 1')\n"
               "print('a\\rb\\0c', 'tab\\t\\127')");
    testing::internal::CaptureStdout();
    s.start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[mod M] plain \\x1B[31mRED\\x1B]0;TITLE\\x07 and\n"
                   "[mod M] [vorl] exit at frame 1\n"
                   "[mod M] a\\x0Db\\x00c tab\\x09\\x7F\n");
    EXPECT_EQ(s.log("M"), (std::vector<std::string> {"plain \\x1B[31mRED\\x1B]0;TITLE\\x07 and\n[vorl] exit at frame 1",
                                                     "a\\x0Db\\x00c tab\\x09\\x7F"}));
}

// Limits lowered for the test: a script that loops or grows forever fails its call with a
// log line, and the mod's other handlers and the other mods go on.
struct LowLimits {
    LowLimits()
    {
        script_limits.memory_bytes = 8 << 20;
        script_limits.instructions = 2000000;
    }
    ~LowLimits() { script_limits = ScriptLimits {}; }
};

TEST(ScriptRuntime, EndlessLoopsEndTheirCall)
{
    LowLimits limits;
    Scripts s;
    s.mod("Main", "vorl.log('start') while true do end");
    // A pcall around the loop does not keep it going.
    s.mod("Caught", "vorl.log('start') while true do pcall(function() while true do end end) end");
    s.mod("Frame",
          "local n = 0\n"
          "vorl.on('frame', function() n = n + 1 if n == 2 then while true do end end end)\n"
          "vorl.on('frame', function() vorl.log('frame ' .. n) end)\n"
          "vorl.on('quit', function() local co = coroutine.wrap(function() while true do end end) co() end)\n"
          "vorl.on('quit', function() vorl.log('quit') end)");
    s.mod("Hook", "vorl.hook('site_move_cursor', function(original) while true do end end)");
    s.start();
    for (const char* folder : {"Main", "Caught"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> log = s.log(folder);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "start");
        EXPECT_TRUE(has(log[1], "main.lua: ")) << log[1];
        EXPECT_TRUE(has(log[1], "script ran too long (over 2000000 instructions in one call)")) << log[1];
    }
    for (int i = 0; i < 3; i++)
        mods_frame();
    mods_quit();
    site_move_cursor(1, 2);
    site_move_cursor(1, 2);
    std::vector<std::string> log = s.log("Frame");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "frame 1");
    EXPECT_TRUE(has(log[1], "error (handler turned off): ")) << log[1];
    EXPECT_TRUE(has(log[1], "script ran too long")) << log[1];
    EXPECT_EQ(log[2], "frame 2");
    EXPECT_EQ(log[3], "frame 2"); // the counting handler is off
    EXPECT_TRUE(has(log[4], "error (handler turned off): ")) << log[4];
    EXPECT_TRUE(has(log[4], "script ran too long")) << log[4];
    EXPECT_EQ(log[5], "quit");
    log = s.log("Hook");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "error in hook site_move_cursor (hook turned off): ")) << log[0];
    EXPECT_TRUE(has(log[0], "script ran too long")) << log[0];
}

TEST(ScriptRuntime, MemoryIsCappedPerMod)
{
    LowLimits limits;
    Scripts s;
    s.mod("Grow",
          "vorl.on('frame', function() t = {} for i = 1, 1e9 do t[i] = string.rep('x', 1000) .. i end end)\n"
          "vorl.on('frame', function() t = nil collectgarbage() vorl.log('after', #string.rep('y', 1000)) end)");
    s.mod("Big", "vorl.log(pcall(string.rep, 'x', 64 << 20))");
    s.mod("Fine",
          "vorl.on('frame', function() local t = {} for i = 1, 1000 do t[i] = string.rep('z', 1000) end "
          "vorl.log('fine', #t) end)");
    s.start();
    mods_frame();
    EXPECT_EQ(s.log("Big"), std::vector<std::string> {"false not enough memory"});
    std::vector<std::string> log = s.log("Grow");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "error (handler turned off): not enough memory");
    EXPECT_EQ(log[1], "after 1000");
    EXPECT_EQ(s.log("Fine"), std::vector<std::string> {"fine 1000"});
    EXPECT_LE(s.runtime("Grow")->lua_bytes, size_t {8} << 20);
}

// A state filled to its cap fails its hooks and handlers one by one, with the usual log
// lines; nothing escapes into the game.
TEST(ScriptRuntime, AStateAtItsMemoryCapFailsItsCallsOnly)
{
    LowLimits limits;
    Scripts s;
    s.mod("Full",
          "vorl.hook('site_move_cursor', function(original) return original() end)\n"
          "big = {} pcall(function() for i = 1, 1e9 do big[i] = string.rep('x', 1000) .. i end end)\n"
          "vorl.on('frame', function() for i = 1, 1e9 do chain = {chain} end end)");
    s.start();
    EXPECT_TRUE(s.log("Full").empty());
    mods_frame();
    site_move_cursor(1, 2);
    std::vector<std::string> log = s.log("Full");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "error (handler turned off): not enough memory");
    EXPECT_EQ(log[1], "error in hook site_move_cursor (hook turned off): not enough memory");
}

// Time spent where no instruction is counted ends a call too: a pattern of huge cost in
// the matcher, and a loop on a machine slower than its count foresees (a clock beside it).
TEST(ScriptRuntime, CallsEndWithinTheirLimitWhateverTheyRun)
{
    {
        LowLimits limits;
        Scripts s;
        s.mod("Find", "vorl.log('start') vorl.log(string.rep('a', 3000):find('.-.-.-.-b'))");
        s.mod("Gsub", "vorl.log('start') vorl.log(pcall(string.gsub, string.rep('a', 3000), '.-.-.-b', 'x'))");
        s.mod("Gmatch",
              "vorl.log('start') for x in string.rep('(', 3000):gmatch('%b()%b()%b()') do end\n"
              "for a in string.rep('a', 5000):gmatch('(a*)%1%1x') do end");
        s.mod("Plain", "vorl.log('start') local a = string.rep('a', 1 << 20) "
                       "for i = 1, 100 do a:find(string.rep('a', 4000) .. 'b', 1, true) end");
        s.start();
        for (const char* folder : {"Find", "Gsub", "Gmatch", "Plain"}) {
            SCOPED_TRACE(folder);
            const std::vector<std::string> log = s.log(folder);
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0], "start");
            EXPECT_TRUE(has(log[1], "script ran too long (over 2000000 instructions in one call)")) << log[1];
        }
    }
    {
        // No time at all: the clock ends the call at its first look, long before the count
        // does (which still ends it, with another message, if the clock is not looked at).
        LowLimits low;
        script_limits.seconds = 0;
        Scripts s;
        s.mod("Loop", "vorl.log('start') while true do end");
        s.mod("Match", "vorl.log('start') string.rep('a', 3000):find('.-.-.-.-b')");
        // The time's error caught: the error raised again at the next instruction still
        // names the time.
        s.mod("Caught", "vorl.log('start') pcall(function() while true do end end) while true do end");
        s.mod("Fine", "vorl.on('frame', function() vorl.log(('a b'):gsub('%a', '%0%0')) end)");
        s.start();
        // The stop from outside may come before the first line is logged.
        for (const char* folder : {"Loop", "Match", "Caught"}) {
            SCOPED_TRACE(folder);
            const std::vector<std::string> log = s.log(folder);
            ASSERT_GE(log.size(), 1u);
            ASSERT_LE(log.size(), 2u);
            EXPECT_TRUE(has(log.back(), "script ran too long (over 0.0 seconds in one call)")) << log.back();
        }
        // Fine's main.lua logs nothing when it ran to its end; the stop from outside may
        // end it before its first instruction, and then no handler stands to be called.
        const bool main_ran = s.log("Fine").empty();
        script_limits.seconds = 60;
        mods_frame();
        if (main_ran)
            EXPECT_EQ(s.log("Fine"), std::vector<std::string> {"aa bb 2"}) << "a fresh call has its own time";
    }
}

// All of a mod's calls between two frames share one frame's worth: of fifty busy frame
// handlers those within it run, the one that runs past it is turned off with a line, and
// the rest (hooks too) wait for the next frame; other mods have a frame's worth of their own.
TEST(ScriptRuntime, AModsHandlersShareOneBudgetPerFrame)
{
    LowLimits limits;
    script_limits.frame_instructions = 1000000;
    Scripts s;
    s.mod("Busy",
          "for i = 1, 50 do vorl.on('frame', function() for k = 1, 300000 do end vorl.log('h' .. i) end) end\n"
          "vorl.hook('site_move_cursor', function(original, a, b) vorl.log('hook') return original(a, b) end)");
    s.mod("Other", "vorl.on('frame', function() for k = 1, 900000 do end vorl.log('other') end)");
    s.start();
    mods_frame();
    std::vector<std::string> log = s.log("Busy");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "h3");
    EXPECT_TRUE(has(log[3], "error (handler turned off): ")) << log[3];
    EXPECT_TRUE(has(log[3], "script ran too long (the mod's calls took over 1000000 instructions in one frame)"))
        << log[3];
    site_move_cursor(1, 2); // passed over, not turned off
    EXPECT_EQ(s.log("Busy").size(), 4u);
    mods_frame();
    log = s.log("Busy");
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[4], "h1");
    EXPECT_EQ(log[6], "h3");
    EXPECT_TRUE(has(log[7], "in one frame")) << log[7] << ": h5 overran, h4 is off";
    script_frame_budgets_reset();
    site_move_cursor(1, 2);
    EXPECT_EQ(s.log("Busy").back(), "hook");
    EXPECT_EQ(s.log("Other"), (std::vector<std::string> {"other", "other"}));
}

// The same by the clock: of handlers each busy for a tenth of a second, a frame's worth
// of 0.2 seconds runs a few, not all of them.
TEST(ScriptRuntime, AModsFrameEndsByTheClockToo)
{
    struct Limits {
        Limits()
        {
            script_limits.instructions = uint64_t {1} << 62;
            script_limits.frame_instructions = uint64_t {1} << 62;
            script_limits.frame_seconds = 0.2;
        }
        ~Limits() { script_limits = ScriptLimits {}; }
    } limits;
    Scripts s;
    s.mod("Busy",
          "for i = 1, 50 do vorl.on('frame', function() local t = os.clock() "
          "while os.clock() - t < 0.1 do end vorl.log('h' .. i) end) end");
    s.start();
    mods_frame();
    // Whether the last one ran out inside or just after the worth depends on the clock;
    // that no more than three ran does not.
    size_t ran = 0;
    for (const std::string& line : s.log("Busy")) {
        if (line[0] == 'h')
            ran++;
        else
            EXPECT_TRUE(has(line, "script ran too long (the mod's calls took over 0.2 seconds in one frame)")) << line;
    }
    EXPECT_LE(ran, 3u);
}

// A run that ends by exit() (at an exit frame, from inside a frame) keeps the mods' states
// open to its very end, where the leak checker of the sanitizer builds looks: they are
// still reachable then, so it has nothing to say about them.
TEST(ScriptRuntime, StatesOpenAtTheExitAreNoLeak)
{
    Scripts s;
    s.mod("M", "t = {1, 2, 3, 'x'} vorl.on('frame', function() t[#t + 1] = {} end)");
    s.start();
    mods_frame();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        std::exit(0); // the exit handlers, then the runtimes' records are destroyed
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the leak checker found the states";
}

// A mod's text the host keeps is cut to at most max bytes, ending in "..." when cut and
// never inside a UTF-8 character.
TEST(ModTextCut, CutsAtMaxBytesOnACharactersEdge)
{
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {std::string(9, 'a'), 10, std::string(9, 'a')},
        {std::string(10, 'a'), 10, std::string(10, 'a')},
        {std::string(11, 'a'), 10, std::string(7, 'a') + "..."},
        {std::string(6, 'a') + e_acute + "bbb", 10, std::string(6, 'a') + "..."}, // é across the cut
        {std::string(5, 'a') + e_acute + "bbbb", 10, std::string(5, 'a') + e_acute + "..."}, // é just before it
        {std::string(6, 'a') + euro + "bb", 10, std::string(6, 'a') + "..."},
        {std::string(5, 'a') + euro + "bbb", 10, std::string(5, 'a') + "..."},
        {std::string(4, 'a') + euro + "bbbb", 10, std::string(4, 'a') + euro + "..."},
        {e_acute + e_acute, 4, e_acute + e_acute},
        {e_acute + e_acute + "x", 4, "..."},
        {"abcd", 3, "..."},
        {"abcde", 2, ".."},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.max);
        EXPECT_EQ(mod_text_cut(c.text.data(), c.text.size(), c.max), c.expected);
    }
}
