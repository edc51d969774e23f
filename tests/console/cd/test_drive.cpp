// The drive with its "VorlCD" thread over a memory image: what reaches the game's
// callbacks, the hook and the XA audio output. Data sectors are unpaced (speed 0), so
// nothing here depends on the wall clock beyond generous waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <string>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/console/cd/drive_recorder.h"
#include "tests/console/cd/fake_neighbours.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

using cd_test::loc;
using cd_test::recorder;
using cd_test::wait_for;

// Each test starts with the suite's shared disc inserted again and an initialised drive. The drive
// is one global object, so whatever a test changes (image, speed, hook, callbacks) has to be put
// back here and not in the test.
class DriveTest : public cd_test::DriveDiscSuite {
protected:
    void SetUp() override
    {
        // The image is inserted before CdInit, since a test before this one may have left another
        // in the drive. The fakes are reset after CdInit and the recorder is emptied last, so a
        // test counts just what it causes itself.
        ZazE_CD_SetImageMemory(disc_->raw.data(), disc_->raw.size(), 0, 2352);
        ASSERT_EQ(CdInit(), 1);
        cd_fake::reset();
        vorl_cd_set_speed(0);
        vorl_cd_set_read_hook(nullptr, 0);
        cd_test::install_recorder();
    }

    void TearDown() override
    {
        // The blocking pause comes first, so the read is told to stop while the callbacks and the
        // hook are still in place.
        CdControlB(CdlPause, nullptr, nullptr);
        CdReadyCallback(nullptr);
        CdSyncCallback(nullptr);
        CdReadCallback(nullptr);
        vorl_cd_set_read_hook(nullptr, 0);
    }

    static void command(uint8_t com, const std::vector<uint8_t>& param = {})
    {
        CdControlB(com, param.empty() ? nullptr : param.data(), nullptr);
    }

    // Two commands through the drive's thread, each completing in a pass after the one
    // before: whatever that thread had under way is delivered by the time this returns.
    static void drain()
    {
        for (int i = 0; i < 2; i++) {
            CdControlB(CdlNop, nullptr, nullptr);
            ASSERT_EQ(CdSync(0, nullptr), CdlComplete);
        }
    }

    // Setloc, Setmode and ReadN as the game's loader issues them.
    static void read_from(int lba, uint8_t mode)
    {
        // The position is set before ReadN, which takes no parameter of its own and reads from
        // where the drive stands.
        command(CdlSetloc, loc(lba));
        command(CdlSetmode, {mode, 0, 0, 0});
        command(CdlReadN);
    }

    // The ready callback pauses the drive after n sectors.
    static void pause_after(int n)
    {
        // record_ready copies after_ready under this mutex on the drive's thread, so it has to be
        // set under it too.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // The count runs from the last recorder.clear(), not from this call: after five sectors,
        // pause_after(8) lets three more through. A clear() also drops the function, so call
        // pause_after after it.
        recorder.after_ready = [n](int count) {
            if (count == n)
                CdControlF(CdlPause, nullptr);
        };
    }

    static const cd_test::FileInfo& file(const std::string& path) { return disc_->files.at(path); }
};

// Reads a whole file in whole-sector mode and checks the same read from every side: the bytes
// against what isoinfo extracts from the .iso, and the order of sectors against the hook's list,
// the callback counts and the final position.
TEST_F(DriveTest, LoaderReadDeliversTheFileInOrderAndTheHookSeesEveryRead)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    vorl_cd_set_read_hook(cd_test::recording_hook, 7);
    pause_after(f.sectors);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // 2340 bytes are a raw sector without its 12 sync bytes, which is what CdlModeSize1
        // delivers.
        recorder.words = 2340 / 4;
    }
    read_from(f.lba, CdlModeSpeed | CdlModeSize1);
    // Both conditions are needed: the last sector is recorded before the callback issues the
    // pause, so the count alone would be reached while the drive still reads.
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= size_t(f.sectors) && !vorl_cd_is_reading(); }));
    ASSERT_EQ(CdSync(0, nullptr), CdlComplete);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.ready.size(), size_t(f.sectors)) << "the pause ends the read at once";
    std::string data;
    for (int i = 0; i < f.sectors; i++) {
        const cd_test::Delivered& d = recorder.ready[size_t(i)];
        EXPECT_EQ(d.interrupt, CdlDataReady);
        EXPECT_EQ(d.status, CdlStatStandby | CdlStatRead);
        // Whole sectors start at the header: BCD position, mode, sub-header, then data.
        std::vector<uint8_t> header(d.bytes.begin(), d.bytes.begin() + 4);
        std::vector<uint8_t> want = loc(f.lba + i);
        // loc() leaves the fourth byte 0, where a sector header has its mode, 2 on this disc.
        want[3] = 2;
        EXPECT_EQ(header, want) << i;
        // The delivered bytes begin at raw byte 12, so 4 header and 8 sub-header bytes come before
        // the data, which is raw byte 24.
        data.append(reinterpret_cast<const char*>(d.bytes.data()) + 12, 2048);
    }
    // The last sector is padded to 2048 bytes, so the text is cut to the file's size before
    // comparing.
    EXPECT_EQ(data.substr(0, f.size), iso_test::isoinfo_extract(disc_->iso, "/DATA/READ.DAT;1"));
    std::vector<int32_t> expected_reads;
    for (int i = 0; i < f.sectors; i++)
        expected_reads.push_back(f.lba + i);
    // Equal lists mean one hook call per sector: none skipped, read twice or read ahead past the
    // pause.
    EXPECT_EQ(recorder.hook_reads, expected_reads);
    EXPECT_EQ(recorder.read_callbacks, f.sectors) << "every ready callback took its sector";
    EXPECT_EQ(vorl_cd_get_position(), f.lba + f.sectors - 1);
    EXPECT_EQ(cd_fake::stream_start(), f.lba) << "Setloc tells the movie stream where it starts";
}

// The read callback follows a ready callback only when that one took its sector.
TEST_F(DriveTest, ReadCallbackOnlyForAFetchedSector)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // With -1, record_ready notes the sector but doesn't call CdGetSector.
        recorder.words = -1;
    }
    pause_after(3);
    read_from(f.lba, CdlModeSpeed);
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 3 && !vorl_cd_is_reading(); }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.ready.size(), 3u);
    EXPECT_EQ(recorder.read_callbacks, 0);
}

TEST_F(DriveTest, SectorSizeByModeAndZeroFillPastTheData)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    const std::string raw = disc_->raw.substr(size_t(f.lba) * 2352, 2352);
    struct SizeCase {
        // Where the mode's bytes start in the raw sector and how many there are. The two larger
        // sizes both run to its end: 24 + 2328 = 12 + 2340 = 2352.
        uint8_t mode;
        size_t offset, size;
    } cases[] = {{0, 24, 2048}, {CdlModeSize0, 24, 2328}, {CdlModeSize1, 12, 2340}};
    for (const SizeCase& c : cases) {
        // clear() also resets words and after_ready, so both are set again below for each case.
        recorder.clear();
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.words = 600; // 2400 bytes: more than any mode holds
        }
        pause_after(1);
        read_from(f.lba, c.mode);
        ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 1 && !vorl_cd_is_reading(); }));
        std::lock_guard<std::mutex> lock(recorder.mutex);
        const std::vector<uint8_t>& got = recorder.ready[0].bytes;
        ASSERT_EQ(got.size(), 2400u);
        EXPECT_EQ(std::string(got.begin(), got.begin() + long(c.size)), raw.substr(c.offset, c.size)) << int(c.mode);
        // The rest of the request must be zeros: 352 bytes after 2048, 72 after 2328 and 60 after
        // 2340.
        EXPECT_EQ(std::string(got.begin() + long(c.size), got.end()), std::string(2400 - c.size, '\0'));
    }
}

TEST_F(DriveTest, ReadNAfterPauseResumesAfterTheLastSectorDelivered)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    // Sectors 0 to 4 arrive before the pause; the second read then starts at 5 and stops after 7,
    // when the count reaches 8.
    pause_after(5);
    read_from(f.lba, 0);
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 5 && !vorl_cd_is_reading(); }));
    // Taken after the first read, whose Setloc and start may reset the XA audio themselves; just
    // the resumed read is measured.
    int resets = cd_fake::xa_resets();
    pause_after(8);
    // No Setloc here: the drive has to remember where it stopped.
    command(CdlReadN);
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 8 && !vorl_cd_is_reading(); }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    uint32_t fifth, sixth;
    std::memcpy(&fifth, recorder.ready[4].bytes.data(), 4);
    std::memcpy(&sixth, recorder.ready[5].bytes.data(), 4);
    EXPECT_EQ(fifth, 4u); // each sector of READ.DAT starts with its number
    EXPECT_EQ(sixth, 5u);
    EXPECT_EQ(cd_fake::xa_resets(), resets) << "reading on where it stopped keeps the XA audio";
}

// Sectors 0 and 1 are delivered and sector 2 is stuck in the hook when a read from sector 10 is
// issued. Once released, sector 2 must not reach the game, so the five deliveries are 0, 1, 10, 11
// and 12.
TEST_F(DriveTest, ASectorBeingReadWhenANewReadArrivesIsDropped)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    // The hook holds sector lba + 2 until the test has issued the new read.
    static std::mutex gate_mutex;
    // Static, because the hook is a plain function pointer and its lambda can't capture anything.
    static std::condition_variable gate;
    static bool held = false, open = false;
    static int32_t hold_lba;
    hold_lba = f.lba + 2;
    // Statics keep their values between runs in one process, for example with --gtest_repeat, so
    // they are set again here.
    held = open = false;
    vorl_cd_set_read_hook(
        [](int32_t lba, uint8_t* sector, uint64_t) {
            if (lba == hold_lba) {
                std::unique_lock<std::mutex> lock(gate_mutex);
                held = true;
                gate.notify_all();
                // Bounded, so a test that fails before opening the gate doesn't leave the drive's
                // thread stuck for good.
                gate.wait_for(lock, std::chrono::seconds(5), [] { return open; });
            }
            return vorl_cd_read_raw_sector(lba, sector);
        },
        0);
    pause_after(5);
    command(CdlSetloc, loc(f.lba));
    command(CdlSetmode, {0, 0, 0, 0});
    CdControlF(CdlReadN, nullptr); // its completion waits behind the held sector
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        // The new read may not be issued before the hook holds sector 2; if it came earlier,
        // sectors 0 and 1 might be dropped as well.
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(5), [] { return held; }));
    }
    CdControlF(CdlSetloc, loc(f.lba + 10).data());
    CdControlF(CdlReadN, nullptr);
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        open = true;
        gate.notify_all();
    }
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 5 && !vorl_cd_is_reading(); }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    std::vector<uint32_t> numbers;
    for (const cd_test::Delivered& d : recorder.ready) {
        uint32_t n;
        std::memcpy(&n, d.bytes.data(), 4);
        numbers.push_back(n);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t> {0, 1, 10, 11, 12}));
}

TEST_F(DriveTest, ReadingPastTheImageEndsInOneDataEnd)
{
    pause_after(1000); // never
    // Two sectors are left in the image, so two are delivered and the third callback is the data
    // end.
    read_from(disc_->total_sectors() - 2, 0);
    ASSERT_TRUE(wait_for([&] { return !vorl_cd_is_reading() && recorder.ready_count() >= 3; }));
    // A second data end would come after the wait is satisfied; draining gives it time to show up
    // in the count below.
    drain();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.ready.size(), 3u);
    EXPECT_EQ(recorder.ready[0].interrupt, CdlDataReady);
    EXPECT_EQ(recorder.ready[1].interrupt, CdlDataReady);
    EXPECT_EQ(recorder.ready[2].interrupt, CdlDataEnd);
    EXPECT_EQ(recorder.ready[2].status, CdlStatStandby) << "no longer reading";
}

TEST_F(DriveTest, WithoutAnImageEveryReadEndsAtOnce)
{
    // Replaces the memory image from SetUp with a path that can't be opened; the recorder is then
    // emptied so the count starts at this read.
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    ASSERT_EQ(CdInit(), 1);
    cd_test::install_recorder();
    read_from(30, 0);
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 1; }));
    drain();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.ready.size(), 1u);
    EXPECT_EQ(recorder.ready[0].interrupt, CdlDataEnd);
}

// XA audio sectors are paced at the console's speed even with unpaced data, so these
// reads take a fraction of a second.
struct XaCase {
    // Becomes the test's name, so it may hold just letters, digits and underscores and must differ
    // between cases.
    const char* what;
    uint8_t mode;
    std::vector<int> channels_queued; // of the 16 + 2 XA sectors read
    size_t ready; // data sectors reported
    // -1 when no single channel is selected, that is with the filter or real-time audio off.
    int xa_channel; // vorl_cd_get_xa_channel while reading
    uint8_t filter_file = 1; // Setfilter's file byte (channel 1)
};

class DriveXaTest : public DriveTest, public ::testing::WithParamInterface<XaCase> {};

// One read runs from the first sector of MUSIC.XA through the last of the movie: 16 audio sectors,
// then 8 video and 2 audio sectors. Each case's mode decides which of these 26 go to the XA fake
// and which to the ready callback.
TEST_P(DriveXaTest, AudioSectorsGoToTheXaOutputAndDataToTheGame)
{
    const XaCase& c = GetParam();
    const cd_test::FileInfo& xa = file("XA/MUSIC.XA");
    const cd_test::FileInfo& movie = file("MOVIE/INTRO.STR");
    // The image ends after the movie, so the read stops there with a data end.
    static int last;
    last = movie.lba + movie.sectors - 1;
    // Returning 0 past the last movie sector makes the drive see the end of the disc there,
    // whatever the image holds after it.
    vorl_cd_set_read_hook(
        [](int32_t lba, uint8_t* sector, uint64_t) { return int(lba <= last && vorl_cd_read_raw_sector(lba, sector)); },
        0);
    command(CdlSetfilter, {c.filter_file, 1, 0, 0});
    read_from(xa.lba, c.mode);
    // -2 means not sampled yet, since -1 is a valid answer.
    std::atomic<int> channel_seen {-2};
    ASSERT_TRUE(wait_for([&] {
        // Sampled once, when the position has moved past the first sector and the read is surely
        // under way.
        if (channel_seen.load() == -2 && vorl_cd_get_position() > xa.lba)
            channel_seen.store(vorl_cd_get_xa_channel());
        return !vorl_cd_is_reading();
    }));
    EXPECT_EQ(channel_seen.load(), c.xa_channel);
    EXPECT_EQ(vorl_cd_get_xa_channel(), -1) << "not while paused";

    std::vector<int> channels;
    for (const cd_fake::XaSector& s : cd_fake::xa_sectors()) {
        EXPECT_EQ(s.file, 1);
        channels.push_back(s.channel);
    }
    EXPECT_EQ(channels, c.channels_queued);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // One more than the data sectors, for the closing data end.
    ASSERT_EQ(recorder.ready.size(), c.ready + 1);
    EXPECT_EQ(recorder.ready.back().interrupt, CdlDataEnd);
}

std::vector<int> repeat(std::vector<int> pattern, int times)
{
    std::vector<int> out;
    for (int i = 0; i < times; i++)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(Modes, DriveXaTest,
                         ::testing::Values(
                             // Filter on: channel 1 of MUSIC.XA only; the movie's video still reaches the game.
                             XaCase {"filtered", CdlModeSpeed | CdlModeRT | CdlModeSF, repeat({1}, 8), 8, 1},
                             // Filter on another file's channel 1: the file byte counts too, so no audio.
                             XaCase {"other_file", CdlModeSpeed | CdlModeRT | CdlModeSF, {}, 8, 1, 2},
                             // Filter off: every audio sector, channel 2 of the movie too.
                             XaCase {"unfiltered", CdlModeSpeed | CdlModeRT,
                                     [] {
                                         // MUSIC.XA alternates channels 0 and 1, giving 16
                                         // entries; the movie's two audio sectors on channel 2
                                         // make 18.
                                         std::vector<int> v = repeat({0, 1}, 8);
                                         v.push_back(2);
                                         v.push_back(2);
                                         return v;
                                     }(),
                                     8, -1},
                             // Without real-time audio every sector is data.
                             XaCase {"data", CdlModeSpeed, {}, 26, -1}),
                         [](const ::testing::TestParamInfo<XaCase>& info) { return std::string(info.param.what); });

TEST_F(DriveTest, CommandsAnswerWithTheConsolesResultBytes)
{
    uint8_t r[8];
    command(CdlSetmode, {0xA8, 0, 0, 0});
    EXPECT_EQ(vorl_cd_get_mode(), 0xA8);
    command(CdlSetfilter, {3, 5, 0, 0});
    // Filled with 0xEE so that a byte the drive didn't write can be told from one it set to 0.
    std::memset(r, 0xEE, 8);
    CdControl(CdlGetparam, nullptr, r);
    EXPECT_EQ(r[0], CdlStatStandby);
    EXPECT_EQ(r[1], 0xEE) << "only the status byte reaches the caller";
    ASSERT_EQ(CdSync(0, r), CdlComplete);
    // In order: status, mode, a zero, then the filter's file 3 and channel 5.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 5), (std::vector<uint8_t> {CdlStatStandby, 0xA8, 0, 3, 5}))
        << "the completion carries all of them";

    std::memset(r, 0xEE, 8);
    CdControl(CdlGetTN, nullptr, r);
    ASSERT_EQ(CdSync(0, r), CdlComplete);
    // The image counts as a single track, so the first and last track are both 1.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 3), (std::vector<uint8_t> {CdlStatStandby, 1, 1}));
    CdControl(CdlGetTD, nullptr, r);
    ASSERT_EQ(CdSync(0, r), CdlComplete);
    // Track start as BCD minute and second: sector 0 lies at 00:02, after the 150 sectors (2
    // seconds) that positions on the disc include.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 3), (std::vector<uint8_t> {CdlStatStandby, 0, 2}));

    // GetlocP: track, index, the position in the track, then on the disc.
    command(CdlSeekL, loc(4500 + 75 + 3));
    CdControl(CdlGetlocP, nullptr, r);
    // Sector 4578 is 61 seconds and 3 frames into the track, 01:01:03; on the disc 150 sectors are
    // added, giving 01:03:03.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), (std::vector<uint8_t> {1, 1, 0x01, 0x01, 0x03, 0x01, 0x03, 0x03}));

    // GetlocL: the header of the last sector read, without a status byte.
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    pause_after(1);
    read_from(f.lba + 3, 0);
    ASSERT_TRUE(wait_for([&] { return recorder.ready_count() >= 1 && !vorl_cd_is_reading(); }));
    CdControl(CdlGetlocL, nullptr, r);
    // Raw bytes 12 to 19: the 4 header bytes and the first 4 of the sub-header.
    EXPECT_EQ(std::memcmp(r, disc_->raw.data() + size_t(f.lba + 3) * 2352 + 12, 8), 0);

    command(CdlStop);
    EXPECT_EQ(CdStatus(), 0) << "motor off";
    command(CdlStandby);
    EXPECT_EQ(CdStatus(), CdlStatStandby);
    command(CdlMute);
    EXPECT_EQ(cd_fake::xa_mute(), 1);
    command(CdlDemute);
    EXPECT_EQ(cd_fake::xa_mute(), 0);
    const uint8_t vol[4] = {128, 0, 0, 128};
    CdMix(vol);
    EXPECT_EQ(cd_fake::xa_attenuation(), std::vector<uint8_t>(vol, vol + 4));
    // CdMix came after Demute but sends no drive command, so the last command is unchanged.
    EXPECT_EQ(CdLastCom(), CdlDemute);
    CdControl(0x1F, nullptr, r);
    EXPECT_EQ(CdSync(0, nullptr), CdlComplete) << "an unknown command still completes";
}

// Makes blocking calls from inside a ready callback. That callback runs on the thread that would
// have to complete them, so each must return at once instead of waiting.
TEST_F(DriveTest, CallbacksOnTheDriveThreadNeverWaitForIt)
{
    const cd_test::FileInfo& f = file("DATA/READ.DAT");
    std::atomic<int> sync_results {-1};
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // record_ready calls this after releasing the recorder's mutex, so the test thread can go
        // on polling ready_count() meanwhile.
        recorder.after_ready = [&](int count) {
            if (count == 2) {
                CdControlB(CdlNop, nullptr, nullptr); // would wait for its own completion
                sync_results.store(CdSync(0, nullptr));
                uint8_t status;
                CdReady(0, &status);
                // Ends the read, which the wait below depends on.
                CdControlB(CdlPause, nullptr, nullptr);
            }
        };
    }
    read_from(f.lba, 0);
    ASSERT_TRUE(wait_for([&] { return sync_results.load() != -1 && !vorl_cd_is_reading(); }, 3000))
        << "a callback deadlocked the drive";
    EXPECT_EQ(sync_results.load(), CdlNoIntr) << "the Nop is still pending";
    // The same call from the test's thread does wait, until the commands left pending by the
    // callback are complete.
    EXPECT_EQ(CdSync(0, nullptr), CdlComplete);
}

TEST_F(DriveTest, CdReadyReportsADeliveredSector)
{
    uint8_t status = 0;
    // Mode 1 just polls: nothing has been read yet, so it gives 0 and the current status.
    EXPECT_EQ(CdReady(1, &status), 0);
    EXPECT_EQ(status, CdlStatStandby);
    pause_after(1);
    read_from(file("DATA/READ.DAT").lba, 0);
    // Mode 0 waits for the sector, so no wait_for is needed after starting the read.
    EXPECT_EQ(CdReady(0, &status), 1);
}

} // namespace

TEST_F(DriveTest, SetDebugKeepsTheLevelAndReturnsTheOldOne)
{
    const int old = CdSetDebug(2);
    EXPECT_EQ(CdSetDebug(5), 2);
    // Puts back the level found at the start, so later tests aren't affected, and checks that 5
    // was kept.
    EXPECT_EQ(CdSetDebug(old), 5);
}
