// The game's one wait loop: done when its work is, given up when the bounded caller's time
// is, and a read that ends in the very round the time runs out counts as done.
#include <gtest/gtest.h>

#include "base/wait.h"

namespace {

int g_rounds = 0;
int g_done_after = 0;
int g_time_for = 0;

int done(void*) { return g_rounds >= g_done_after ? 1 : 0; }
void tick(void) { g_rounds++; }
int within(void) { return g_rounds < g_time_for ? 1 : 0; }

} // namespace

TEST(Wait, EndsDoneOrGivenUpByItsLastRound)
{
    const struct {
        int done_after;
        int time_for;
        int result;
        int rounds;
    } cases[] = {
        {3, 10, 1, 3}, // done well within the time
        {3, 3, 1, 3}, // done in the round the time ran out
        {4, 3, 0, 3}, // given up a round before its end
        {1000000, 0, 0, 1}, // never done: given up after one round
    };
    for (const auto& c : cases) {
        g_rounds = 0;
        g_done_after = c.done_after;
        g_time_for = c.time_for;
        wait_set_limit(within);
        EXPECT_EQ(wait_until(done, nullptr, tick), c.result) << c.done_after << " " << c.time_for;
        EXPECT_EQ(g_rounds, c.rounds) << c.done_after << " " << c.time_for;
        EXPECT_EQ(wait_running(), 0);
    }
    wait_set_limit(nullptr);
}

TEST(Wait, RunsWhileItWaits)
{
    static int seen = -1;
    wait_set_limit(nullptr);
    g_rounds = 0;
    g_done_after = 2;
    EXPECT_EQ(wait_until(done, nullptr, [] {
        seen = wait_running();
        g_rounds++;
    }), 1);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(wait_running(), 0);
}
