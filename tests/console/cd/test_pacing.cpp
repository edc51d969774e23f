// The drive's timing on a fake clock: the test runs the thread's passes itself, so
// completion times, sector pacing and the catch-up rules are checked exactly.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/console/cd/drive_recorder.h"
#include "tests/console/cd/fake_neighbours.h"

namespace {

using cd_test::loc;
using cd_test::recorder;

constexpr uint64_t kFrequency = 1000000; // one tick a microsecond
// Whole ticks, with the fraction dropped: 13333 here and 6666 for the double speed. Tests that
// check one tick before and at the due time need the drive to round the same way.
constexpr uint64_t kPeriod75 = kFrequency / 75;
constexpr uint64_t kPeriod150 = kFrequency / 150;

// The time the drive sees. It stands still until a test stores a new value, so commands issued in
// a row all happen at the same moment.
std::atomic<uint64_t> fake_now {0};

uint64_t now_fn(void) { return fake_now.load(); }
uint64_t frequency_fn(void) { return kFrequency; }
// Returns at once and leaves the fake time alone, so sleeping can't make an event due.
void sleep_fn(uint32_t) {}

class PacingTest : public cd_test::DriveDiscSuite {
protected:
    void SetUp() override
    {
        // Set before the clock is replaced, so that passes on the fake clock are the ones the test
        // runs.
        vorl_cd_set_manual_passes(1);
        // Passed by address and needed after SetUp returns, hence static.
        static const ZazE_SysClock clock = {now_fn, frequency_fn, sleep_fn, nullptr};
        vorl_cd_set_clock(&clock);
        // The drive keeps its last event's time from test to test, and events never overtake
        // one another: each test's time starts well past any time used before, fake or real.
        fake_now.store(std::max(fake_now.load(), SDL_GetPerformanceCounter()) + 100000000);
        ZazE_CD_SetImageMemory(disc_->raw.data(), disc_->raw.size(), 0, 2352);
        ASSERT_EQ(CdInit(), 1);
        // PacingRate changes the speed and the hook and TearDown leaves them, so they are reset
        // here.
        vorl_cd_set_speed(1);
        vorl_cd_set_read_hook(nullptr, 0);
        cd_fake::reset();
        cd_test::install_recorder();
        start_ = fake_now.load();
    }
    // The drive's own thread and clock again for the tests after these.
    void TearDown() override
    {
        // The real clock comes back before the drive's thread resumes its own passes.
        vorl_cd_set_clock(nullptr);
        vorl_cd_set_manual_passes(0);
    }

    // Runs a pass at start + t.
    void pass_at(uint64_t t)
    {
        // t counts from start_, not from the pass before, so calling this twice with the same t
        // runs a second pass with no time gone by.
        fake_now.store(start_ + t);
        vorl_cd_run_pass();
    }

    // Sectors delivered by passes every step ticks up to t (inclusive).
    size_t delivered_by(uint64_t t, uint64_t step)
    {
        // The step should stay well below a sector period, or the drive falls behind and its
        // catch-up rules affect the count. The result is the recorder's total, not just what these
        // passes added.
        for (uint64_t at = 0; at <= t; at += step)
            pass_at(at);
        return recorder.ready_count();
    }

    void read(int lba, uint8_t mode)
    {
        // No time passes between the three commands, so the read starts at the current fake time.
        // Setmode comes first so that the read starts at the speed its mode bits ask for.
        CdControl(CdlSetloc, loc(lba).data(), nullptr);
        uint8_t m[4] = {mode, 0, 0, 0};
        CdControl(CdlSetmode, m, nullptr);
        CdControl(CdlReadN, nullptr, nullptr);
    }

    uint64_t start_ = 0;
};

TEST_F(PacingTest, CompletionsComeAfterTheirDelaysAndNeverOvertake)
{
    CdControl(CdlNop, nullptr, nullptr); // 1 ms
    CdControl(CdlStop, nullptr, nullptr); // 2 ms
    CdControl(CdlNop, nullptr, nullptr); // 1 ms, but behind the Stop
    // The first Nop is due at 1000 and the Stop at 2000. The second Nop would be due at 1000 by
    // itself but is held back to 2000, so that pass delivers two.
    pass_at(999);
    EXPECT_EQ(recorder.completion_count(), 0u);
    EXPECT_EQ(CdSync(1, nullptr), CdlNoIntr) << "commands pending";
    pass_at(1000);
    EXPECT_EQ(recorder.completion_count(), 1u);
    pass_at(1999);
    EXPECT_EQ(recorder.completion_count(), 1u);
    pass_at(2000);
    ASSERT_EQ(recorder.completion_count(), 3u);
    // Locked only after the last pass and count: std::mutex is not recursive, so locking it again
    // on this thread would hang.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.completions[0][0], CdlStatStandby);
    EXPECT_EQ(recorder.completions[1][0], 0) << "the Stop's status: motor off";
    EXPECT_EQ(recorder.completions[2][0], 0);
}

TEST_F(PacingTest, TheSixtyFifthEventDropsTheOldest)
{
    uint8_t mode[4] = {0x11, 0, 0, 0};
    CdControl(CdlSetmode, mode, nullptr); // dropped
    for (int i = 0; i < 62; i++)
        CdControl(CdlNop, nullptr, nullptr);
    CdControl(CdlGetparam, nullptr, nullptr);
    mode[0] = 0x22;
    CdControl(CdlSetmode, mode, nullptr);
    CdControl(CdlGetparam, nullptr, nullptr); // the 65th
    pass_at(1000000);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.completions.size(), 64u);
    // 66 commands are issued and 64 completions kept, so the first Setmode and the first Nop are
    // lost. The first Getparam was the 64th command and moves to index 61. It still reports 0x11:
    // a lost completion doesn't undo its command.
    EXPECT_EQ(recorder.completions[61][1], 0x11) << "the first Getparam is still there";
    uint8_t r[8];
    EXPECT_EQ(CdSync(0, r), CdlComplete);
    EXPECT_EQ(r[1], 0x22) << "the newest result";
}

TEST_F(PacingTest, FlushForgetsPendingCompletions)
{
    CdControl(CdlNop, nullptr, nullptr);
    vorl_cd_flush();
    // No pass has run since the Nop was queued, so only the flush can have ended the wait.
    EXPECT_EQ(CdSync(0, nullptr), CdlComplete);
    pass_at(1000000);
    EXPECT_EQ(recorder.completion_count(), 0u);
}

// One expected rate: 75 sectors a second, or 150 with CdlModeSpeed, times the speed setting.
struct RateCase {
    const char* what;
    uint8_t mode;
    int speed;
    size_t per_second;
};

class PacingRate : public PacingTest, public ::testing::WithParamInterface<RateCase> {};

// The hook folds every lba onto sectors 27 to 46 of the test disc; lba 45, for example, reads
// sector 32. It uses the raw read, which bypasses the hook and so can't call it again.
TEST_P(PacingRate, SectorsInOneSecond)
{
    const RateCase& c = GetParam();
    vorl_cd_set_speed(c.speed);
    {
        // The inner block releases the lock before any pass delivers sectors to the recorder.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.after_ready = nullptr;
    }
    // A hook serves endless data sectors, so the read outlasts the test disc.
    vorl_cd_set_read_hook(
        [](int32_t lba, uint8_t* sector, uint64_t) { return vorl_cd_read_raw_sector(lba % 20 + 27, sector); }, 0);
    read(0, c.mode);
    // At single speed the 75th sector is due at 75 * 13333 = 999975, just inside the second, and
    // the 76th at 1013308.
    EXPECT_EQ(delivered_by(kFrequency, 500), c.per_second) << c.what;
}

// The last argument turns each case's text into a test name, so the texts must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Speeds, PacingRate,
                         ::testing::Values(RateCase {"single", 0, 1, 75}, RateCase {"double", CdlModeSpeed, 1, 150},
                                           RateCase {"double_times_two", CdlModeSpeed, 2, 300}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.what); });

TEST_F(PacingTest, XaReadingKeepsTheConsolesSpeed)
{
    const cd_test::FileInfo& xa = disc_->files.at("XA/MUSIC.XA");
    // Neither unpaced reading (0) nor four times the speed may change the XA rate of 150 sectors a
    // second.
    for (int speed : {0, 4}) {
        cd_fake::reset();
        vorl_cd_set_speed(speed);
        read(xa.lba, CdlModeSpeed | CdlModeRT);
        // The second round starts where the first left the clock, so its times are counted from
        // here.
        uint64_t begin = fake_now.load() - start_;
        pass_at(begin);
        EXPECT_EQ(cd_fake::xa_sectors().size(), 0u) << "the first sector is one period away";
        pass_at(begin + kPeriod150 * 10);
        EXPECT_EQ(cd_fake::xa_sectors().size(), 10u) << speed;
        CdControl(CdlPause, nullptr, nullptr);
    }
}

TEST_F(PacingTest, UnpacedReadsDeliverSixtyFourSectorsAPass)
{
    vorl_cd_set_speed(0);
    read(0, 0);
    pass_at(0);
    EXPECT_EQ(recorder.ready_count(), 64u) << "delivered at once, 64 at a time";
    // The clock hasn't moved, so the limit is per pass and not per time. The total below also
    // needs a disc small enough for two passes.
    pass_at(0);
    EXPECT_EQ(recorder.ready_count(), size_t(disc_->total_sectors() + 1)) << "the rest, then data end";
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.ready.back().interrupt, CdlDataEnd);
}

TEST_F(PacingTest, ALateDriveCatchesUpThenRestartsItsSchedule)
{
    read(0, 0);
    // At five and a half periods the sixth sector is not due yet.
    pass_at(5 * kPeriod75 + kPeriod75 / 2);
    EXPECT_EQ(recorder.ready_count(), 5u) << "the five due sectors in one pass";
    // Far behind: one sector, then the schedule starts again from now.
    uint64_t late = 100 * kPeriod75;
    // Sectors 6 to 100 are due by now, 95 of them, but a single one comes and the other 94 are not
    // made up.
    pass_at(late);
    EXPECT_EQ(recorder.ready_count(), 6u);
    pass_at(late + kPeriod75 - 1);
    EXPECT_EQ(recorder.ready_count(), 6u);
    pass_at(late + kPeriod75);
    EXPECT_EQ(recorder.ready_count(), 7u);
    // Within eight periods behind, every missed sector comes.
    pass_at(late + 8 * kPeriod75);
    // The next ones were due from late + 2 to late + 8 periods: seven more on top of the seven
    // before.
    EXPECT_EQ(recorder.ready_count(), 14u);
}

TEST_F(PacingTest, WhileTheLidIsOpenTheStatusIsShellOpenAlone)
{
    CdControl(CdlReadN, nullptr, nullptr);
    // 700 milliseconds are 700000 ticks of the fake clock.
    vorl_cd_open_lid(700);
    uint8_t r[8];
    EXPECT_EQ(CdStatus(), CdlStatShellOpen);
    CdControl(CdlNop, nullptr, r);
    EXPECT_EQ(r[0], CdlStatShellOpen);
    // Only the clock moves, with no pass: the status is worked out from the time at the moment of
    // the call.
    fake_now.store(start_ + 699999);
    EXPECT_EQ(CdStatus(), CdlStatShellOpen);
    fake_now.store(start_ + 700000);
    // The read flag was hidden by the open lid, not cleared. CdReset is what ends the read.
    EXPECT_EQ(CdStatus(), CdlStatStandby | CdlStatRead);
    CdReset(0);
    EXPECT_EQ(CdStatus(), CdlStatStandby);
    // Turning the clock back shows whether the reset kept the closing time: if so, the lid counts
    // as open again.
    fake_now.store(start_);
    EXPECT_EQ(CdStatus(), CdlStatShellOpen) << "a reset keeps the lid timer";
}

TEST_F(PacingTest, SeeksMoveTheDriveAndEmptyTheXaRingOnlyWhenThePositionChanges)
{
    uint8_t r[8];
    CdControl(CdlSeekL, loc(40).data(), nullptr);
    // The position changes with the command itself, since no pass has run.
    EXPECT_EQ(vorl_cd_get_position(), 40);
    // Taken after the first seek, so the checks below compare only what the later seeks add.
    int resets = cd_fake::xa_resets();
    int stops = cd_fake::stream_stops();
    CdControl(CdlSetloc, loc(40).data(), nullptr);
    // Without a parameter the seek goes to the last Setloc, here the position the drive already
    // has.
    CdControl(CdlSeekP, nullptr, nullptr);
    EXPECT_EQ(cd_fake::xa_resets(), resets) << "the same position";
    EXPECT_EQ(cd_fake::stream_stops(), stops + 1) << "a seek ends a movie stream";
    CdControl(CdlSeekL, loc(-150).data(), nullptr);
    EXPECT_EQ(vorl_cd_get_position(), -150);
    EXPECT_EQ(cd_fake::xa_resets(), resets + 1);
    CdControl(CdlGetlocP, nullptr, r);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), (std::vector<uint8_t> {1, 1, 0, 0, 0, 0, 0, 0}));
    // Lba 40 is frame 190, or 2 seconds and 40 frames, in BCD. The SeekL to -150 came later and
    // didn't change it.
    EXPECT_EQ(CdLastPos()->second, 0x02) << "the last Setloc's position";
    EXPECT_EQ(CdLastPos()->sector, 0x40);
}

} // namespace

namespace {

// VORL_LOG_READS is read once per run, so the test runs itself again with it set.
TEST(CdLogReads, EveryReadCommandPrintsItsSector)
{
    // The child takes this branch and returns at its end; otherwise it would start a child of its
    // own, without end.
    if (std::getenv("VORL_CD_LOG_READS_CHILD")) {
        vorl_cd_set_manual_passes(1);
        static const std::string image(2352 * 40, '\0');
        ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
        CdInit();
        CdControl(CdlSetloc, loc(30).data(), nullptr);
        CdControl(CdlReadN, nullptr, nullptr);
        CdControl(CdlPause, nullptr, nullptr);
        CdControl(CdlReadS, nullptr, nullptr);
        std::fflush(stdout);
        return;
    }
    char self[4096];
    // readlink doesn't terminate the text, so one byte is kept free for the zero added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    host_test::RunResult r = host_test::run({self, "--gtest_filter=CdLogReads.*"},
                                            {{"VORL_LOG_READS", "1"}, {"VORL_CD_LOG_READS_CHILD", "1"}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Both reads name lba 30, as no pass ran to move the drive on. The lines must be adjacent, so
    // the Pause between them prints nothing.
    EXPECT_NE(r.out.find("[cd] read from lba 30\n[cd] read from lba 30\n"), std::string::npos) << r.out;
}

} // namespace
