// One step of a script (one instruction, one library call) can't work past its call's
// limit: the longest text a mod may make bounds what a step reads, the sort charges each
// comparison by what it reads, and the clocks' reading thread stops the running call at
// its next instruction once the call's time is up, however few instructions it has run
// since the count hook last looked. Each case loops over steps on texts at the longest a
// mod may make, each step far less than a look of the count hook's worth of them, for
// many times the call's limit in all: the call must end with the limit's error (and the
// test build's measure of every call ends the binary when one ran past its limit by more
// than the grace).
#include <string>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "base/wait.h"
#include "port/mods/scripts/script_runtime.h"
#include "base/thread_clock.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/wait_for.h"

using script_test::has;
using script_test::Scripts;

namespace {

struct Limits {
    Limits()
    {
        script_limits.seconds = script_limits.frame_seconds = 1.0;
        script_limits.instructions = script_limits.frame_instructions = uint64_t {1} << 50;
    }
    ~Limits() { script_limits = ScriptLimits {}; }
};

// Texts at the longest a mod may make: of zero bytes (the stock comparison reads those a
// library call per byte), an equal copy that is another object, and one without zeros.
const std::string kTexts = "local longest = " + std::to_string(kModTextBytes - 64) +
    "\n"
    "zeros = '\\0' while #zeros * 2 <= longest do zeros = zeros .. zeros end\n"
    "zeros = zeros .. zeros:sub(1, longest - #zeros)\n"
    "copy = zeros:sub(1, -2) .. '\\0'\n"
    "xs = 'x' while #xs * 2 <= longest do xs = xs .. xs end\n"
    "xs = xs .. xs:sub(1, longest - #xs)\n";

} // namespace

TEST(ScriptSteps, EachStepOnTheLongestTextsEndsAtTheCallsLimit)
{
    const struct {
        const char* name;
        const char* loop;
    } cases[] = {
        {"comparison", "for i = 1, 200 do local _ = zeros < copy end"},
        {"comparison of one text with itself", "for i = 1, 200 do local _ = zeros <= zeros end"},
        {"equality", "for i = 1, 9000 do local _ = zeros == copy end"},
        {"concatenation", "for i = 1, 20000 do local _ = copy .. '!' end"},
        {"sort", "local t = {} for i = 1, 10 do t[i] = zeros:sub(1, -2) .. '\\0' end\n"
                 "for i = 1, 4 do table.sort(t) end"},
        {"sort with an order function", "local t = {} for i = 1, 10 do t[i] = zeros:sub(1, -2) .. '\\0' end\n"
                                        "for i = 1, 4 do table.sort(t, function(a, b) return a < b end) end"},
        {"tostring with a long __name", "local o = setmetatable({}, {__name = xs})\n"
                                        "for i = 1, 2000 do local _ = tostring(o) end"},
        {"upper", "for i = 1, 2000 do local _ = zeros:upper() end"},
    };
    const Limits limits;
    Scripts s;
    s.mod("M", kTexts);
    s.start();
    ASSERT_TRUE(s.log("M").empty()) << s.log("M").front();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = s.eval("M", std::string("(function() ") + c.loop + " return 'done' end)()");
        EXPECT_TRUE(has(result, "script ran too long (over 1.0 seconds in one call)")) << result;
    }
}

// What a step does with a text it only shows part of reads no more than that part: a
// toast of the longest text costs what a toast holds.
TEST(ScriptSteps, AToastReadsWhatItShowsOnly)
{
    const Limits limits;
    Scripts s;
    s.mod("M", kTexts);
    s.start();
    EXPECT_EQ(s.eval("M", "(function() for i = 1, 20000 do vorl.toast(xs) end return 'done' end)()"), "done");
}

// No text of a mod is longer than its longest: making one fails as memory does, in each
// way a text is made.
TEST(ScriptSteps, NoTextIsLongerThanTheLongest)
{
    const char* const makers[] = {
        "zeros .. 'x'",
        "string.rep('x', LONGEST + 1)",
        "table.concat({zeros, 'x'})",
        "string.format('%s%s', zeros, 'x')",
        "zeros:rep(2)",
        "('x'):rep(LONGEST, 'y')",
    };
    const Limits limits;
    Scripts s;
    s.mod("M", kTexts + "LONGEST = " + std::to_string(kModTextBytes) + "\nzeros = zeros .. ('\\0'):rep(64)\n");
    s.start();
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        const std::string result = s.eval("M", std::string("#(") + maker + ")");
        EXPECT_TRUE(has(result, "not enough memory")) << result;
    }
    EXPECT_EQ(s.eval("M", "#zeros, #string.rep('x', LONGEST), #(zeros:sub(2) .. 'x')"),
              std::to_string(kModTextBytes) + "," + std::to_string(kModTextBytes) + "," + std::to_string(kModTextBytes));
}

// The window's close is seen while a script holds the game in long steps, its limits far
// off: in a child whose window says it was closed at the first look at its events, the
// quit's watchdog ends the child.
TEST(ScriptSteps, TheWindowsCloseIsSeenWhileAScriptHoldsTheGame)
{
    // A clock reader an earlier test started would stand in the child as a mark without its
    // thread (and perhaps with a lock it held): the child's first call starts its own.
    thread_clock_stop();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        script_limits.seconds = script_limits.frame_seconds = 1e6;
        script_limits.wall_seconds = script_limits.frame_wall_seconds = 1e6;
        script_limits.instructions = script_limits.frame_instructions = uint64_t {1} << 60;
        wait_quit_set_grace_ms(100);
        wait_quit_watchdog_start();
        Scripts s;
        s.mod("M", kTexts + "vorl.on('frame', function() while true do local _ = zeros < copy end end)");
        s.start();
        wait_set_poll([] { wait_quit_request(); });
        mods_frame();
        _exit(3); // the handler ended
    }
    int status = 0;
    const bool ended = vorl_test::wait_for([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the close was never seen";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not ended by the quit";
}
