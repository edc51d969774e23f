// After the drive is shut down at exit, nothing brings its thread back: the vertical-blank
// thread keeps issuing CD commands until it is stopped later in the exit.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/core/vsync.h"
#include "tests/console/cd/cd_test_util.h"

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
}

} // namespace
