// A script's time is its own work: the processor time of its calls, not the wall clock
// while other threads and processes take the machine, and not the game's work under a
// call into the game up to the frames it shows. A wait the game started itself shows
// pictures that are progress (a hook on the loading picture gets a fresh allowance for
// each); a wait a script's own call started is given up within the call's limit, pictures
// or not. Each runs on an idle processor and on one shared with busy threads.
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "base/wait.h"
#include "game/registry/game_functions.gen.h"
#include "port/mods/scripts/hooks.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/driven_clock.h"

using script_test::has;
using script_test::Scripts;

namespace {

// Busy threads sharing the calling thread's one processor with it: while they run, the
// calling thread gets a quarter of the wall clock's time at most.
class Load {
public:
    explicit Load(bool on)
    {
        if (!on)
            return;
        CPU_ZERO(&saved_);
        EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the threads inherit it
        for (int i = 0; i < 3; i++)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~Load()
    {
        if (threads_.empty())
            return;
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
        sched_setaffinity(0, sizeof saved_, &saved_);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    cpu_set_t saved_ {};
    std::atomic<bool> stop_ {false};
    std::vector<std::thread> threads_;
};

// Ends the test binary, naming the case, when a call that must end does not.
class HangGuard {
public:
    explicit HangGuard(const char* what)
    {
        std::strncpy(what_, what, sizeof what_ - 1);
        std::signal(SIGALRM, [](int) {
            const char text[] = "hung: ";
            (void)!write(2, text, sizeof text - 1);
            (void)!write(2, what_, std::strlen(what_));
            (void)!write(2, "\n", 1);
            _exit(1);
        });
        alarm(60);
    }
    ~HangGuard() { alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    static inline char what_[200] = {};
};

void spin_processor(std::chrono::nanoseconds time)
{
    const auto end = ScriptClock::now() + time;
    while (ScriptClock::now() < end) {
    }
}

// The game's stand-ins: a picture whose drawing takes the game's processor time before
// the frame shows, and a wait that never ends showing such pictures.
constexpr auto kPictureWork = std::chrono::milliseconds(150);
void show_picture()
{
    spin_processor(kPictureWork);
    mods_frame();
}
void stalled_wait_with_pictures()
{
    wait_until([](void*) { return 0; }, nullptr, [] {
        spin_processor(std::chrono::milliseconds(5));
        mods_frame();
    });
}

// A wait on a read: the drive stores a sector each kSectorEvery, kSectors of them, far
// longer in all than the limits below. Or the program was held off the processor past
// the limit (stopped, say) before it waits, and the read's next sector comes at the
// wait's second round. The wait's result is kept.
constexpr int kSectors = 30;
constexpr auto kSectorEvery = std::chrono::milliseconds(30);
constexpr auto kHeldOff = std::chrono::milliseconds(400);
bool g_held_off;
int g_wait_result;
void wait_on_read()
{
    static std::atomic<int> served;
    served = 0;
    if (g_held_off) {
        std::this_thread::sleep_for(kHeldOff);
        static int rounds;
        rounds = 0;
        g_wait_result = wait_until([](void*) { return served.load(); }, nullptr, [] {
            if (++rounds == 2) {
                wait_progress();
                served = 1;
            }
        });
        return;
    }
    std::thread drive([] {
        for (int i = 0; i < kSectors; i++) {
            std::this_thread::sleep_for(kSectorEvery);
            wait_progress();
            served++;
        }
    });
    g_wait_result = wait_until([](void*) { return served.load() == kSectors ? 1 : 0; }, nullptr, nullptr);
    drive.join();
}

// Mod M with that main.lua and the stand-ins in place, under lowered limits of time; the
// instructions never end a call here.
struct Clocked {
    Scripts s;
    explicit Clocked(const std::string& main_lua, double seconds)
    {
        EXPECT_EQ(hook_override_function("func_800220D4", reinterpret_cast<void*>(&show_picture), nullptr), 0);
        EXPECT_EQ(
            hook_override_function("func_800220DC", reinterpret_cast<void*>(&stalled_wait_with_pictures), nullptr), 0);
        EXPECT_EQ(hook_override_function("func_800220CC", reinterpret_cast<void*>(&wait_on_read), nullptr), 0);
        script_limits.seconds = script_limits.frame_seconds = seconds;
        script_limits.instructions = script_limits.frame_instructions = uint64_t {1} << 50;
        s.mod("M", "function work(n) local x = 0 for i = 1, n do x = x + i end return x end\n" + main_lua);
        s.start();
    }
    ~Clocked() { script_limits = ScriptLimits {}; }
    // Loop rounds of work() that take about `time` of the processor.
    long rounds_taking(std::chrono::milliseconds time) const
    {
        constexpr long kProbe = 2000000;
        const auto before = ScriptClock::now();
        EXPECT_EQ(s.eval("M", "work(" + std::to_string(kProbe) + ") and nil"), "nil");
        const auto took = ScriptClock::now() - before;
        return static_cast<long>(double(kProbe) * std::chrono::duration<double>(time) / took);
    }
};

class ScriptClockTest : public ::testing::TestWithParam<bool> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(IdleAndLoaded, ScriptClockTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Loaded" : "Idle"; });

// Work of 0.12 s of the processor fits a limit of 0.3 s, however little of the wall
// clock's time the call gets (a quarter of it, loaded); an endless loop still ends by the
// clock. The clocks move on at each look, so a call's time is the count of the count
// hook's looks, as many on a loaded machine as on an idle one.
TEST_P(ScriptClockTest, ACallsTimeIsItsProcessorTime)
{
    Clocked run("", 0.3);
    const HangGuard guard("ACallsTimeIsItsProcessorTime");
    // A look of the hook reads both clocks: a millisecond of the processor each.
    constexpr auto kStep = std::chrono::microseconds(500);
    const vorl_test::DrivenClock clock(kStep, GetParam() ? 4 * kStep : kStep);
    // Two instructions a round: 120 looks of the hook.
    EXPECT_EQ(run.s.eval("M", "work(600000) and 'done'"), "done");
    const std::string endless = run.s.eval("M", "(function() while true do end end)()");
    EXPECT_TRUE(has(endless, "script ran too long (over 0.3 seconds in one call)")) << endless;
}

// Each picture of a wait the game started itself is a frame: a hook on the picture gets
// a fresh allowance for it, and the game's work on the picture (as much as the allowance)
// is not the hook's. Twelve pictures' hooks take more than one allowance together.
TEST_P(ScriptClockTest, AGamesOwnWaitGivesHooksAnAllowanceForEachPicture)
{
    Clocked run("pictures = 0\n"
                "vorl.hook('func_800220D4', function(original)\n"
                "  work(ROUNDS) pictures = pictures + 1\n"
                "  return original()\n"
                "end)\n",
                0.15);
    const long rounds = run.rounds_taking(std::chrono::milliseconds(20));
    EXPECT_EQ(run.s.eval("M", "(function() ROUNDS = " + std::to_string(rounds) + " end)()"), "");
    const HangGuard guard("AGamesOwnWaitGivesHooksAnAllowanceForEachPicture");
    const Load load(GetParam());
    static int ticks;
    ticks = 0;
    const int done = wait_until([](void*) { return ticks == 12 ? 1 : 0; }, nullptr, [] {
        ticks++;
        func_800220D4();
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(run.s.eval("M", "pictures"), "12");
    EXPECT_TRUE(run.s.log("M").empty()) << run.s.log("M").front();
}

// A script's own call into a wait that never ends is given up within the call's limit,
// though the wait shows its pictures all along.
TEST_P(ScriptClockTest, AScriptsCallIntoAStalledWaitGivesUpShowingPictures)
{
    Clocked run("function stall() vorl.call('func_800220DC') end", 0.3);
    const HangGuard guard("AScriptsCallIntoAStalledWaitGivesUpShowingPictures");
    const Load load(GetParam());
    const std::string stalled = run.s.eval("M", "stall()");
    EXPECT_TRUE(has(stalled, "script ran too long (over 0.3")) << stalled;
}

// Frames the called function shows outside a wait are the game's progress; the script's
// call runs on past its limit while they come.
TEST_P(ScriptClockTest, FramesOutsideAWaitAreTheGamesProgress)
{
    Clocked run("function three() for i = 1, 3 do vorl.call('func_800220D4') end return 'shown' end", 0.1);
    const HangGuard guard("FramesOutsideAWaitAreTheGamesProgress");
    const Load load(GetParam());
    EXPECT_EQ(run.s.eval("M", "three()"), "shown");
}

// A read that stores more of its file is the game's work, however slow the drive: the
// script's call waits for it past its limit. A program held off the processor past the
// limit gives its read a moment to go on. (A read that stays stuck is given up, held off
// or not: see the stalled waits above.)
TEST_P(ScriptClockTest, AReadThatGoesOnIsTheGamesTime)
{
    for (const bool held_off : {false, true}) {
        const char* name = held_off ? "held off, then goes on" : "slow";
        Clocked run("function read() vorl.call('func_800220CC') return 'read' end", 0.3);
        const HangGuard guard(name);
        const Load load(GetParam());
        g_held_off = held_off;
        g_wait_result = -1;
        EXPECT_EQ(run.s.eval("M", "read()"), "read") << name;
        EXPECT_EQ(g_wait_result, 1) << name;
    }
}

namespace {

using std::chrono::milliseconds;

// The rounds a driven wait went before it gave up, and whether it never did: a guard ends
// it after many rounds, far past any limit below.
constexpr int kGuardRounds = 2000;
int g_rounds;
bool g_never_gave_up;
int guarded(void*)
{
    g_never_gave_up = g_rounds >= kGuardRounds;
    return g_never_gave_up ? 1 : 0;
}

// The program held off the processor past the call's limit, then its read stands still.
void held_off_then_stalled()
{
    g_rounds = 0;
    wait_until(guarded, nullptr, [] {
        vorl_test::DrivenClock::advance(milliseconds(0), milliseconds(++g_rounds == 1 ? 400 : 10));
    });
}

// A read that stores more of its file every 30 ms and never ends; or, as a credits roll
// does, a picture every tenth sector, outside the wait, for 3 s in all.
bool g_with_pictures;
void endless_read()
{
    g_rounds = 0;
    for (int picture = 0; picture < 10 || !g_with_pictures; picture++) {
        static int sectors;
        sectors = 0;
        wait_until([](void* context) { return sectors == 10 ? 1 : guarded(context); }, nullptr, [] {
            vorl_test::DrivenClock::advance(milliseconds(0), milliseconds(30));
            ++g_rounds;
            ++sectors;
            wait_progress();
        });
        if (sectors != 10)
            return; // given up
        if (g_with_pictures)
            mods_frame();
    }
}

} // namespace

// A wait held off the processor gives its read a grace to show it goes on; a read that
// then stands still is given up after the grace, and the call ends past its limit.
TEST(ScriptClock, AHeldOffWaitWhoseReadStandsStillGivesUp)
{
    Clocked run("function read() vorl.call('func_800220CC') return 'read' end", 0.3);
    ASSERT_EQ(hook_override_function("func_800220CC", reinterpret_cast<void*>(&held_off_then_stalled), nullptr), 0);
    const HangGuard guard("AHeldOffWaitWhoseReadStandsStillGivesUp");
    const vorl_test::DrivenClock clock;
    const std::string result = run.s.eval("M", "read()");
    EXPECT_FALSE(g_never_gave_up) << "the wait never gave up";
    EXPECT_LE(g_rounds, 40) << "the grace went on past its quarter of a second";
    EXPECT_TRUE(has(result, "script ran too long (over 0.3 seconds in one call)")) << result;
}

// A read that goes on is the game's time only between two pictures: with no picture it
// gives up at the wall clock's limit of a call, and the call ends there; a picture every
// 0.3 s keeps a long roll going.
TEST(ScriptClock, AReadWithoutPicturesEndsAtTheWallLimit)
{
    for (const bool pictures : {false, true}) {
        SCOPED_TRACE(pictures ? "pictures between the reads" : "reads only");
        Clocked run("function read() vorl.call('func_800220CC') return 'read' end", 0.3);
        script_limits.wall_seconds = script_limits.frame_wall_seconds = 0.5;
        ASSERT_EQ(hook_override_function("func_800220CC", reinterpret_cast<void*>(&endless_read), nullptr), 0);
        const HangGuard guard("AReadWithoutPicturesEndsAtTheWallLimit");
        const vorl_test::DrivenClock clock;
        g_with_pictures = pictures;
        const std::string result = run.s.eval("M", "read()");
        EXPECT_FALSE(g_never_gave_up) << "the read went on for ever";
        if (pictures) {
            EXPECT_EQ(result, "read");
        } else {
            EXPECT_TRUE(has(result, "script ran too long (over 0.5 seconds of the wall clock in one call)")) << result;
            EXPECT_LE(g_rounds, 20);
        }
    }
}
