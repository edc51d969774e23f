// The frame log reads the game's vertical-blank counter on the main thread while the
// game's vertical-blank callback advances it on the timing thread: both sides access it
// atomically (ThreadSanitizer runs this test), and the reader sees it only go up.
#include <gtest/gtest.h>

#include <thread>

#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "port/host/game_vars.h"

namespace {

TEST(GameVarsThreads, VerticalBlankCounterIsReadWholeWhileTheCallbackAdvancesIt)
{
    constexpr int kTicks = 20000;
    const int32_t before = game_var_s32_shared(VAR_g_vsync_counter);
    std::thread ticker([] {
        for (int i = 0; i < kTicks; i++)
            vsync_counter_tick();
    });
    int32_t last = before;
    bool in_order = true;
    while (last != before + kTicks && in_order) {
        const int32_t now = game_var_s32_shared(VAR_g_vsync_counter);
        in_order = now >= last && now <= before + kTicks;
        last = now;
    }
    ticker.join();
    EXPECT_TRUE(in_order) << last;
    EXPECT_EQ(game_var_s32_shared(VAR_g_vsync_counter), before + kTicks);
    EXPECT_EQ(game_var_s32_shared(VAR_g_vsync_counter + 1), 0) << "no variable starts there";
}

} // namespace
