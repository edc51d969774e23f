// Random numbers against the generator's own recurrence, and the unlock-all switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "game/system/cheats.h"
#include "game/system/random.h"
#include "tests/base/fresh_process.h"

namespace {

TEST(GameRand, FirstNumbersAfterSeedZero)
{
    game_srand(0);
    EXPECT_EQ(game_rand(), 0);
    EXPECT_EQ(game_rand(), 21468);
    EXPECT_EQ(game_rand(), 9988);
}

TEST(GameRand, FollowsTheRecurrenceForAnySeed)
{
    for (int32_t seed : {1, -1, 12345, INT32_MIN, INT32_MAX}) {
        game_srand(seed);
        uint32_t s = static_cast<uint32_t>(seed);
        for (int i = 0; i < 1000; i++) {
            s = s * 1103515245u + 12345u;
            ASSERT_EQ(game_rand(), static_cast<int32_t>((s >> 16) & 0x7FFF)) << seed << " " << i;
        }
    }
}

// The environment is read once, at the first call: each test starts a process of its own.
TEST(UnlockAll, SettingsCheatIsReadOnEveryCall)
{
    in_fresh_process([] {
        unsetenv("VORL_UNLOCK_ALL");
        cheat_open_nodes_flag = 0;
        EXPECT_EQ(unlock_all_enabled(), 0);
        cheat_open_nodes_flag = 1;
        EXPECT_EQ(unlock_all_enabled(), 1);
        cheat_open_nodes_flag = 0;
        EXPECT_EQ(unlock_all_enabled(), 0);
        setenv("VORL_UNLOCK_ALL", "1", 1); // too late: read once, at the first call
        EXPECT_EQ(unlock_all_enabled(), 0);
    });
}

// A switch: on at 1 (read once), off at 0 as when left out.
TEST(UnlockAll, TheSwitchIsOnAtOneAndOffAtZero)
{
    in_fresh_process([] {
        setenv("VORL_UNLOCK_ALL", "0", 1);
        cheat_open_nodes_flag = 0;
        EXPECT_EQ(unlock_all_enabled(), 0);
    });
    in_fresh_process([] {
        setenv("VORL_UNLOCK_ALL", "1", 1);
        cheat_open_nodes_flag = 0;
        EXPECT_EQ(unlock_all_enabled(), 1);
        unsetenv("VORL_UNLOCK_ALL");
        EXPECT_EQ(unlock_all_enabled(), 1);
    });
}

} // namespace
