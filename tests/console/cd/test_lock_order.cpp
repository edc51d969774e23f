// The drive together with the real vertical-blank thread, whose callback issues CD
// commands as the game's XA playback does: no deadlock, and the game's CD and
// vertical-blank callbacks never overlap. ThreadSanitizer checks the lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/sys/cd_callback_lock.h"
#include "console/core/vsync.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/console/cd/fake_neighbours.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait_for.h"

namespace {

using cd_test::loc;
using cd_test::wait_for;

std::atomic<int> inside {0};
std::atomic<int> overlaps {0};
std::atomic<int> vblank_commands {0};
std::atomic<int> ready_calls {0};
std::atomic<int> sync_calls {0};

// Marks a game callback running; two at once is an overlap.
struct InCallback {
    InCallback()
    {
        if (inside.fetch_add(1) != 0)
            overlaps++;
    }
    ~InCallback() { inside.fetch_sub(1); }
};

void on_ready(uint8_t, uint8_t*)
{
    InCallback in;
    uint32_t words[512];
    CdGetSector(words, 512);
    ready_calls++;
}

void on_sync(uint8_t, uint8_t*)
{
    InCallback in;
    sync_calls++;
}

// As the game's XA playback polls from the vertical blank: a status query, a sync poll
// and a command that waits for its completion.
void on_vblank(void)
{
    InCallback in;
    uint8_t r[8];
    CdControl(CdlGetlocP, nullptr, r);
    CdSync(1, r);
    CdControlB(CdlNop, nullptr, r);
    CdSync(0, r);
    vblank_commands++;
}

class LockOrder : public cd_test::DriveDiscSuite {
protected:
    void SetUp() override
    {
        ZazE_CD_SetImageMemory(disc_->raw.data(), disc_->raw.size(), 0, 2352);
        ASSERT_EQ(CdInit(), 1);
        vorl_cd_set_speed(0);
        CdReadyCallback(on_ready);
        CdSyncCallback(on_sync);
    }
    void TearDown() override
    {
        VSyncCallback(nullptr);
        ZazE_Sys_FinaliseCore();
        CdControlB(CdlPause, nullptr, nullptr);
        CdReadyCallback(nullptr);
        CdSyncCallback(nullptr);
    }
};

TEST_F(LockOrder, VerticalBlankCommandsWhileTheDriveDeliversSectors)
{
    VSyncCallback(on_vblank);
    ASSERT_EQ(ZazE_Sys_InitialiseCore(), 1);
    ZazE_Sys_SetSpeedFactor(4.0f);
    const cd_test::FileInfo& f = disc_->files.at("DATA/READ.DAT");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        CdControlB(CdlSetloc, loc(f.lba).data(), nullptr);
        CdControlB(CdlReadN, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The game's CD request queue is updated under the same mutex.
        vorl_cd_lock_callbacks();
        {
            InCallback in;
            CdControlB(CdlPause, nullptr, nullptr);
        }
        vorl_cd_unlock_callbacks();
        ASSERT_EQ(CdSync(0, nullptr), CdlComplete);
    }
    ZazE_Sys_SetSpeedFactor(1.0f);
    EXPECT_GT(vblank_commands.load(), 20);
    EXPECT_GT(ready_calls.load(), 0);
    EXPECT_GT(sync_calls.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
}

// The deadlock this guards against: a thread holding the callback mutex issues a
// command that waits, while an older completion is due and a sync callback is set. The
// drive records the older event and then needs the mutex to call back, so the waiter
// must not wait.
TEST_F(LockOrder, AWaitingCommandUnderTheCallbackMutexDoesNotWait)
{
    std::atomic<bool> done {false};
    std::atomic<bool> drive_waited {false};
    std::thread holder([&] {
        vorl_cd_lock_callbacks();
        CdControl(CdlNop, nullptr, nullptr); // the older event
        // The drive's thread takes it off its queue and waits for the mutex held here.
        drive_waited.store(vorl_test::wait_for([] {
            return CdSync(1, nullptr) != CdlNoIntr && vorl_test::thread_waits_on_futex("VorlCD");
        }));
        CdControlB(CdlNop, nullptr, nullptr);
        CdSync(0, nullptr);
        uint8_t status;
        CdReady(0, &status);
        vorl_cd_unlock_callbacks();
        done.store(true);
    });
    bool finished = wait_for([&] { return done.load(); }, 3000);
    if (!finished) {
        // Deadlocked: nothing can join the thread; the watchdog would end the process.
        holder.detach();
        FAIL() << "the command waited for the drive under the callback mutex";
    }
    holder.join();
    EXPECT_TRUE(drive_waited.load()) << "the drive's thread never came to wait for the mutex";
    // Both completions arrive afterwards, when the drive's thread gets to them.
    EXPECT_TRUE(wait_for([&] { return sync_calls.load() >= 2; }, 3000)) << sync_calls.load();
    EXPECT_EQ(CdSync(0, nullptr), CdlComplete);
}

// A blocking CdSync takes the end of its wait and the result in one step: commands that
// other threads keep queuing (as the vertical blank's XA polling does) make it wait
// longer, never return "no interrupt".
TEST_F(LockOrder, BlockingSyncIsNeverCutShortByACommandFromAnotherThread)
{
    // The other threads queue a bounded number of commands: a blocking sync waits for an
    // idle drive, which endless queueing would never leave it.
    constexpr int kCommandsEach = 1000;
    std::atomic<int> running {2};
    std::vector<std::thread> queuers;
    for (int i = 0; i < 2; i++)
        queuers.emplace_back([&] {
            for (int n = 0; n < kCommandsEach; n++) {
                CdControl(CdlNop, nullptr, nullptr);
                std::this_thread::yield();
            }
            running--;
        });
    int wrong = 0;
    int syncs = 0;
    while (running.load() > 0 || syncs == 0) {
        if (CdSync(0, nullptr) != CdlComplete)
            wrong++;
        syncs++;
    }
    for (std::thread& t : queuers)
        t.join();
    EXPECT_EQ(wrong, 0) << "of " << syncs << " blocking syncs";
}

} // namespace
