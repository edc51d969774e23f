// After the drive is shut down at exit, nothing brings its thread back: the vertical-blank
// thread keeps issuing CD commands until it is stopped later in the exit.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <string>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/core/vsync.h"
#include "tests/base/fresh_process.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_for.h"

namespace {

int threads_named(const std::string& name)
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            n++;
    }
    closedir(dir);
    return n;
}

std::atomic<int> vblank_commands {0};

void on_vblank(void)
{
    uint8_t r[8];
    CdSync(1, r);
    CdControlB(CdlNop, nullptr, r);
    CdSync(0, r);
    vblank_commands++;
}

TEST(CdShutdown, NothingStartsTheDriveAgain)
{
    // Nothing restarts the drive: the shut-down is this process's own.
    in_fresh_process([] {
        static const std::string image(2352 * 30, '\0');
        ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
        ASSERT_EQ(CdInit(), 1);
        ASSERT_TRUE(cd_test::wait_for([] { return threads_named("VorlCD") == 1; }));
        VSyncCallback(on_vblank);
        ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
        ASSERT_TRUE(cd_test::wait_for([] { return vblank_commands.load() > 2; }));

        vorl_cd_shutdown();
        EXPECT_EQ(threads_named("VorlCD"), 0);
        int before = vblank_commands.load();
        ASSERT_TRUE(cd_test::wait_for([&] { return vblank_commands.load() > before + 3; }))
            << "the vertical-blank callback's waiting commands return";
        EXPECT_EQ(CdControlB(CdlReadN, nullptr, nullptr), 1);
        EXPECT_EQ(CdSync(0, nullptr), CdlNoIntr) << "nothing completes any more";
        EXPECT_EQ(CdInit(), 1);
        EXPECT_EQ(threads_named("VorlCD"), 0);
        VSyncCallback(nullptr);
        ZazE_Sys_FinaliseCore();
        vorl_cd_shutdown(); // twice is harmless
    });
}

// exit() called from inside the vertical-blank callback runs the exit handlers on the
// interrupt thread, which holds the CD callback lock: the drive's shut-down must not wait
// for a CD thread that waits for that lock, and the interrupts' shut-down must not wait
// for the very thread it runs on.
std::atomic<int> sectors_ready {0};
std::atomic<int> sectors_taken {0};
std::atomic<int> ticks_after_shutdown {0};
std::atomic<bool> shut_down_in_callback {false};
std::atomic<uint32_t> count_at_shutdown {0};

void count_sector(uint8_t, uint8_t*) { sectors_ready++; }

// The drive reads through the hook before it hands the sector over under the lock.
int count_taken(int32_t lba, uint8_t* sector, uint64_t)
{
    sectors_taken++;
    return vorl_cd_read_image_sector(lba, sector);
}

void shut_down_from_vblank(void)
{
    if (shut_down_in_callback.load()) {
        ticks_after_shutdown++;
        return;
    }
    const int ready = sectors_ready.load();
    if (ready < 2)
        return;
    // This callback holds the lock: the CD thread, once it has read its next sector,
    // sleeps waiting for the lock to hand it over; nothing else puts it to sleep then.
    EXPECT_TRUE(vorl_test::wait_for([&] { return sectors_taken.load() > ready && vorl_test::thread_state("VorlCD") == 'S'; }))
        << "the CD thread never came to wait for the lock with its next sector";
    vorl_cd_shutdown();
    ZazE_Sys_FinaliseCore();
    count_at_shutdown.store(ZazE_Sys_GetVBlankCount());
    shut_down_in_callback.store(true);
}

TEST(CdShutdown, ExitHandlersOnTheInterruptThreadDoNotWaitForThemselves)
{
    // The drive and the interrupts end for good: the process is this test's own.
    in_fresh_process([] {
        static const std::string image(2352 * 600, '\0');
        ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
        ASSERT_EQ(CdInit(), 1);
        vorl_cd_set_read_hook(count_taken, 0);
        CdReadyCallback(count_sector);
        uint8_t mode = CdlModeSpeed;
        CdControlB(CdlSetmode, &mode, nullptr);
        CdControlF(CdlReadN, nullptr);
        VSyncCallback(shut_down_from_vblank);
        ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);

        ASSERT_TRUE(cd_test::wait_for([] { return shut_down_in_callback.load(); }))
            << "the shut-downs called from the callback never returned";
        // Once the thread has ended nothing can move the count: what moved since the callback
        // read it, moved after the shut-down.
        ASSERT_TRUE(cd_test::wait_for([] { return threads_named("zazE_intr") == 0; }));
        EXPECT_EQ(ZazE_Sys_GetVBlankCount(), count_at_shutdown.load()) << "the interrupts go on after their shut-down";
        EXPECT_EQ(ticks_after_shutdown.load(), 0);
        VSyncCallback(nullptr);
        CdReadyCallback(nullptr);
        vorl_cd_set_read_hook(nullptr, 0);
    });
}

} // namespace
