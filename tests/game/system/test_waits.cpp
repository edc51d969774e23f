// The game's waits that show no frame (a read it polls until done): a read that never
// ends must not hold the program. A quit asked for by a signal ends it from inside the
// wait, and a bounded caller's time ending makes the wait give up, leaving nothing behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "base/wait.h"
#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/stalled_loader.h"

using namespace gametest;

namespace {

bool heap_holds_a_block()
{
    for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b))
        if (heap_block_magic(b) == kHeapMagicUsed)
            return true;
    return false;
}

struct Wait {
    const char* name;
    void (*run)();
    bool returns; // after the wait it goes on to play for ever
};
const Wait kWaits[] = {
    {"loading picture", [] { loading_anim_load(); }, true},
    {"loading picture again", [] { loading_anim_reload(); }, true},
    {"slideshow pictures",
     [] {
         game_var<s16>(VAR_g_slideshow_file0) = 3;
         game_var<s16>(VAR_g_slideshow_file1) = -1;
         game_var<s16>(VAR_g_slideshow_file2) = -1;
         slideshow_load_images();
     },
     true},
    {"ending card", [] { ending_movie_play(); }, false},
};

class Waits : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_game_heap();
        gfx_init();
        stalled_loader::give_entries_a_size();
        stalled_loader::stall();
    }
    void TearDown() override
    {
        wait_set_limit(nullptr);
        for (CdSlot& s : g_cd_slots)
            s.busy = s.done = 0;
        game_var<s32>(VAR_g_cd_read_state) = 0;
        game_var<s32>(VAR_g_cd_queue_len) = 0;
        g_heap_start = g_heap_rover = nullptr;
    }
};

int g_polls = 0;

// A poll that asks for the program's end the first time, as a SIGTERM arriving while the
// game waits.
s32 poll_then_terminate(s32 slot)
{
    if (g_polls++ == 0)
        std::raise(SIGTERM);
    return cd_poll_load_impl(slot);
}

} // namespace

TEST_F(Waits, ASignalEndsTheProgramInsideEachWait)
{
    for (const Wait& w : kWaits) {
        SCOPED_TRACE(w.name);
        EXPECT_EXIT(
            {
                wait_quit_signals_install();
                g_polls = 0;
                ScopedOverride poll(GFN_cd_poll_load, poll_then_terminate);
                w.run();
                std::fprintf(stderr, "the wait returned\n");
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The window's close is seen inside a wait too: the look at the window's events runs
// while the wait spins, and the close it finds ends the program there.
TEST_F(Waits, AWindowCloseEndsTheProgramInsideEachWait)
{
    for (const Wait& w : kWaits) {
        SCOPED_TRACE(w.name);
        EXPECT_EXIT(
            {
                alarm(60); // a close never seen would leave the wait spinning
                wait_set_poll(+[] { wait_quit_request(); });
                w.run();
                std::fprintf(stderr, "the wait returned\n");
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Without a signal handler of its own a SIGTERM still kills; with it, the quit is only
// marked, and the wait is what ends the program: a stalled read with nobody asking would
// wait for ever.
TEST_F(Waits, TheRequestIsOnlyMarkedUntilAWaitOrThePumpActs)
{
    EXPECT_EXIT(
        {
            wait_quit_signals_install();
            std::raise(SIGTERM);
            if (!wait_quit_requested())
                std::_Exit(4);
            wait_go_on();
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

// A caller whose time is up: each wait gives up at once, its buffer goes back to the
// heap, and a read that later ends lands nowhere.
TEST_F(Waits, AnEndedLimitGivesEachWaitUp)
{
    for (const Wait& w : kWaits) {
        if (!w.returns)
            continue;
        SCOPED_TRACE(w.name);
        SetUp();
        int asked = 0;
        static int* s_asked;
        s_asked = &asked;
        wait_set_limit(+[] {
            ++*s_asked;
            return 0;
        });
        w.run();
        wait_set_limit(nullptr);
        EXPECT_GE(asked, 1);
        EXPECT_FALSE(heap_holds_a_block()) << "the read's buffer stayed taken";
        TearDown();
    }
}
