// Every game function a script may call, called from a frame handler with the disc loader
// left "reading" by the script (so no read it waits for ever ends): the call comes back to
// the script within the script's limits, and a SIGTERM arriving while it runs ends the
// program. A function that runs the game's own frames (a scene waiting for the player,
// say) may keep running them, as the game's time is not the script's; a SIGTERM then
// still ends the program. The functions come from the registry, so a new one is covered
// as it is added. Each call runs in a child process of its own, forked from the game's
// state as start-up leaves it; a child that neither returns nor ends is the finding.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/wait.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "tests/game/stalled_loader.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/wait_for.h"

using script_test::GameFrames;
using script_test::Scripts;

namespace {

// Short enough that the calls that wait on the drive all give up quickly.
constexpr double kLimitSeconds = 0.1;
// When the SIGTERM comes, counted from the call's start.
constexpr long kTermAfterNs = 30'000'000;
constexpr int kReturned = 3;
// How long a call that runs the game's frames may run before the SIGTERM that ends it:
// far beyond the limit, so that one that gives up returns first on any machine but the
// busiest (where the SIGTERM ends it just as well).
constexpr std::chrono::milliseconds kFramesThenTerm {2000};

// main.lua of a mod whose frame handler leaves the loader reading and calls the function
// once, with harmless arguments (a pointer into the middle of console memory, zeros).
std::string main_lua(const GameFunctionRecord& r)
{
    std::string call = std::string("vorl.call('") + r.name + "'";
    for (unsigned k = 0; k < r.arg_count; k++)
        call += r.type_code[k + 1] == 'p' ? ", 0x80100000" : ", 0";
    return "local called = false\n"
           "vorl.on('frame', function()\n"
           "  if called then return end\n"
           "  called = true\n"
           "  vorl.write32(vorl.sym('g_cd_read_state'), 4)\n"
           "  " +
        call +
        ")\n"
        "end)\n";
}

// The SIGTERM a player's session manager sends, a moment into the call.
void terminate_soon()
{
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGTERM;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        std::_Exit(5);
    itimerspec when = {};
    when.it_value.tv_nsec = kTermAfterNs;
    if (timer_settime(timer, 0, &when, nullptr) != 0)
        std::_Exit(5);
}

// Starts the mod and runs one frame in a child: exits with kReturned when the handler's
// call came back, 0 when the quit ended the program from inside it.
pid_t run_in_child(const Scripts& s, bool terminated)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    script_limits.seconds = script_limits.frame_seconds = terminated ? 3600 : kLimitSeconds;
    wait_quit_signals_install();
    s.start();
    stalled_loader::stall();
    if (terminated)
        terminate_soon();
    GameFrames::frame_hook();
    std::_Exit(kReturned);
}

// How the child ended: its exit code, the signal that killed it, or "hung" when it
// outlived a wait far beyond any call's. A child running the game's frames is sent a
// SIGTERM once it ran for `frames_then_term` (when given) without ending.
std::string ending(pid_t pid, std::chrono::milliseconds frames_then_term = {})
{
    int status = 0;
    const auto ended_now = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
    bool ended = frames_then_term.count() > 0 && vorl_test::wait_for(ended_now, frames_then_term);
    if (!ended && frames_then_term.count() > 0)
        kill(pid, SIGTERM);
    ended = ended || vorl_test::wait_for(ended_now);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "hung";
    }
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace

TEST(ScriptWaits, EveryCallableFunctionReturnsWithinTheLimitsAndEndsOnSigterm)
{
    GameFrames frames;
    stalled_loader::give_entries_a_size();
    Scripts s;
    // A thread holding a lock at a fork would leave it held in the child.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}), 1);
    int called = 0;
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        if (r.reach & (kReachFiles | kReachCard))
            continue; // never called from a script
        called++;
        s.mod("M", main_lua(r));
        std::fprintf(stderr, "%s\n", r.name); // a sanitizer's report in a child names no call
        const std::string returned = "exit " + std::to_string(kReturned);
        if (r.reach & kReachFrames) {
            const std::string ended = ending(run_in_child(s, false), kFramesThenTerm);
            EXPECT_TRUE(ended == "exit 0" || ended == returned)
                << r.name << " neither came back to the script nor ended on a SIGTERM: " << ended;
        } else {
            EXPECT_EQ(ending(run_in_child(s, false)), returned)
                << r.name << " did not come back to the script within its limits";
        }
        const std::string ended = ending(run_in_child(s, true));
        EXPECT_TRUE(ended == "exit 0" || ended == returned)
            << r.name << ": a SIGTERM during the call left the child " << ended;
    }
    EXPECT_GT(called, kGameFunctionCount / 2);
}
