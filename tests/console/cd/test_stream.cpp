// Movie streaming: frames gathered from the movie's sectors equal ffmpeg's copy of the
// same movie; sectors out of order, repeated or on another channel; a ring too small for a
// third frame; audio sectors; the end frame; the end of the image; CdRead2 and the
// position the overlay reads, with pacing off and sectors from memory. Paced, on a fake
// clock: the drive's speed, the catch-up of a late reader, StGetNext's short sleep. And a
// stop from the drive's thread while the game streams (ThreadSanitizer watches it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "console/cd/cd_stream.h"
#include "console/cd/vorl_cd.h"
#include "console/xa/xa.h"

namespace {

constexpr int kFirst = 1000;
constexpr int kPayload = 2016;

std::vector<std::vector<uint8_t>> s_disc; // raw sectors from LBA kFirst
int s_frames_done = 0;
int s_ends = 0;
std::vector<int32_t> s_audio;

int read_memory(int32_t lba, uint8_t* sector, uint64_t)
{
    const int32_t i = lba - kFirst;
    if (i < 0 || i >= (int32_t)s_disc.size())
        return 0;
    std::memcpy(sector, s_disc[(size_t)i].data(), kRawSectorSize);
    return 1;
}

void frame_done(void) { s_frames_done++; }
void end_reached(void) { s_ends++; }
void audio(const uint8_t*, int32_t lba, uint64_t user)
{
    EXPECT_EQ(user, 77u);
    s_audio.push_back(lba);
}

std::vector<uint8_t> movie_sector(int channel, uint32_t frame, int index, int count, uint32_t size, uint8_t fill)
{
    std::vector<uint8_t> s(kRawSectorSize, 0);
    const uint8_t sub[4] = {1, (uint8_t)channel, 0x48, 0};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    uint8_t* h = &s[24];
    h[0] = 0x60, h[1] = 0x01;
    h[4] = (uint8_t)index, h[6] = (uint8_t)count;
    std::memcpy(h + 8, &frame, 4);
    std::memcpy(h + 12, &size, 4);
    std::memset(h + 32, fill, kPayload);
    return s;
}

std::vector<uint8_t> audio_sector(int channel)
{
    std::vector<uint8_t> s(kRawSectorSize, 0);
    const uint8_t sub[4] = {1, (uint8_t)channel, 0x64, 0x01};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    return s;
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_disc.clear();
        s_audio.clear();
        s_frames_done = s_ends = 0;
        vorl_cd_stream_set_pacing(0);
        vorl_cd_stream_set_reader(read_memory, 0);
        vorl_cd_stream_set_audio_callback(nullptr, 0);
        vorl_cd_stream_set_channel(-1);
        StSetRing(nullptr, 64);
        StSetStream(0, 1, 0xFFFFFFFF, frame_done, end_reached);
    }
    void TearDown() override
    {
        StUnSetRing();
        vorl_cd_stream_set_reader(nullptr, 0);
    }

    // Every frame the stream hands out, each cut to the size its header states.
    static std::vector<std::vector<uint8_t>> drain()
    {
        std::vector<std::vector<uint8_t>> frames;
        for (int guard = 0; guard < 1000; guard++) {
            uint32_t* frame = nullptr;
            uint32_t* header = nullptr;
            if (StGetNext(&frame, &header) != 0) {
                if (!vorl_cd_stream_active())
                    break;
                continue;
            }
            const uint8_t* h = reinterpret_cast<const uint8_t*>(header);
            EXPECT_EQ(h[0] | h[1] << 8, 0x0160);
            uint32_t size;
            std::memcpy(&size, h + 12, 4);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
            frames.emplace_back(bytes, bytes + size);
            EXPECT_EQ(StFreeRing(frame), 0);
        }
        return frames;
    }
};

// The drive's clock, moved only by the test and by the stream's sleeps.
constexpr uint64_t kTicks = 1000000; // a tick a microsecond
uint64_t s_now = 0;
std::vector<uint32_t> s_sleeps;
uint64_t fake_now(void) { return s_now; }
uint64_t fake_frequency(void) { return kTicks; }
void fake_sleep(uint32_t ms)
{
    s_sleeps.push_back(ms);
    s_now += ms * kTicks / 1000;
}

class PacedStream : public Stream {
protected:
    void SetUp() override
    {
        Stream::SetUp();
        static const ZazE_SysClock clock = {fake_now, fake_frequency, fake_sleep, nullptr};
        vorl_cd_set_clock(&clock);
        s_now = 1000 * kTicks;
        s_sleeps.clear();
        vorl_cd_stream_set_pacing(1);
        vorl_cd_stream_set_audio_callback(audio, 77);
        for (int i = 0; i < 2000; i++)
            s_disc.push_back(audio_sector(0));
    }
    void TearDown() override
    {
        Stream::TearDown();
        vorl_cd_stream_set_pacing(0);
        vorl_cd_set_clock(nullptr);
    }
    // Sectors read after `ms` more milliseconds.
    static size_t read_after(double ms)
    {
        s_now += static_cast<uint64_t>(ms * 1000);
        const size_t before = s_audio.size();
        vorl_cd_stream_poll();
        return s_audio.size() - before;
    }
};

} // namespace

TEST_F(PacedStream, SectorsComeAtTheDrivesSpeed)
{
    const struct {
        uint32_t mode;
        size_t in_100ms; // sectors due after the one due at the start
    } cases[] = {{0, 7}, {0x80, 15}}; // 75 and 150 sectors a second
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        vorl_cd_stream_start(kFirst, c.mode);
        EXPECT_EQ(read_after(0), 1u);
        EXPECT_EQ(read_after(100), c.in_100ms);
        EXPECT_EQ(read_after(1), 0u) << "nothing before the next is due";
        vorl_cd_stream_stop();
    }
}

TEST_F(PacedStream, ALateReaderCatchesUpAtMostOneRing)
{
    vorl_cd_stream_start(kFirst, 0);
    read_after(0);
    // Ten seconds late: one ring of 64 sectors again, not 750.
    const size_t caught_up = read_after(10000);
    EXPECT_GE(caught_up, 64u);
    EXPECT_LE(caught_up, 65u);
    EXPECT_EQ(read_after(100), 7u) << "then the drive's speed again";
}

TEST_F(PacedStream, WithoutAFrameStGetNextSleepsUntilTheNextSectorIsDue)
{
    s_disc[1] = movie_sector(1, 1, 0, 1, 64, 9); // due 1/75 s after the start
    vorl_cd_stream_start(kFirst, 0);
    uint32_t *frame, *header;
    EXPECT_EQ(StGetNext(&frame, &header), 1);
    EXPECT_EQ(s_sleeps, std::vector<uint32_t>({13})) << "13.3 ms, whole milliseconds";
    ASSERT_EQ(StGetNext(&frame, &header), 0);
    EXPECT_EQ(s_sleeps, std::vector<uint32_t>({13, 1})) << "at least one";
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 9);
}

TEST_F(Stream, FramesEqualFfmpegsCopyOfTheMovie)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vorl_stream_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const std::string cmd = std::string("python3 ") + VORL_STREAM_PEER + " --out " + dir.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << " (python3 and ffmpeg must be installed)";
    std::ifstream raw(dir / "movie.raw", std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(raw), {});
    for (size_t at = 0; at + kRawSectorSize <= bytes.size(); at += kRawSectorSize)
        s_disc.emplace_back(bytes.begin() + (long)at, bytes.begin() + (long)(at + kRawSectorSize));
    std::ifstream copy(dir / "frames.bin", std::ios::binary);
    const std::vector<uint8_t> want(std::istreambuf_iterator<char>(copy), {});
    std::filesystem::remove_all(dir);

    vorl_cd_stream_set_channel(1);
    vorl_cd_stream_set_audio_callback(audio, 77);
    vorl_cd_stream_start(kFirst, 0);
    std::vector<uint8_t> got;
    for (const auto& f : drain())
        got.insert(got.end(), f.begin(), f.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(s_frames_done, 8);
    EXPECT_EQ(s_audio.size(), 8u); // one audio sector after each frame, to the callback
    EXPECT_EQ(vorl_cd_stream_active(), 0); // the end of the image ended the stream
    EXPECT_EQ(vorl_cd_stream_position(), -1);
    CdlLOC pos;
    ASSERT_EQ(vorl_cd_stream_last_frame_pos(&pos), 1);
    EXPECT_EQ(CdPosToInt(&pos), s_audio.back() - 3); // frame 8's three sectors precede its audio
}

TEST_F(Stream, EachPumpCompletesAtMostOneFrameWithoutPacing)
{
    for (uint32_t f = 1; f <= 3; f++)
        for (int i = 0; i < 2; i++)
            s_disc.push_back(movie_sector(1, f, i, 2, 2 * kPayload, (uint8_t)f));
    vorl_cd_stream_start(kFirst, 0);
    for (int step = 1; step <= 3; step++) {
        vorl_cd_stream_poll();
        EXPECT_EQ(s_frames_done, step);
        EXPECT_EQ(vorl_cd_stream_position(), kFirst + 2 * step);
    }
    uint32_t *frame, *header;
    ASSERT_EQ(vorl_cd_stream_peek(&frame, &header), 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 1); // the oldest, not taken by a peek
    ASSERT_EQ(StGetNext(&frame, &header), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 1);
}

TEST_F(Stream, OutOfOrderRepeatedAndForeignSectorsCompleteAFrameOnce)
{
    const int order[] = {3, 0, 9, 3, 1, 8, 2, 7, 4, 6, 5, 0};
    for (int i : order) {
        s_disc.push_back(movie_sector(1, 1, i, 10, 10 * kPayload, (uint8_t)(10 + i)));
        s_disc.push_back(movie_sector(2, 1, i, 10, 10 * kPayload, 0xEE)); // another channel
    }
    vorl_cd_stream_set_channel(1);
    vorl_cd_stream_start(kFirst, 0);
    const auto frames = drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(s_frames_done, 1);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(frames[0][(size_t)i * kPayload + 5], 10 + i) << i;
}

TEST_F(Stream, AThirdFrameWaitsForRoomInTheRing)
{
    StSetRing(nullptr, 20);
    for (uint32_t f = 1; f <= 3; f++)
        for (int i = 0; i < 10; i++)
            s_disc.push_back(movie_sector(1, f, i, 10, 10 * kPayload, (uint8_t)f));
    vorl_cd_stream_start(kFirst, 0);
    uint32_t *first, *second, *header;
    ASSERT_EQ(StGetNext(&first, &header), 0);
    ASSERT_EQ(StGetNext(&second, &header), 0);
    uint16_t free_sectors = 99, other = 99;
    vorl_cd_stream_ring_status(&free_sectors, &other);
    EXPECT_EQ(free_sectors, 0);
    EXPECT_EQ(other, 0);
    uint32_t* third;
    EXPECT_EQ(StGetNext(&third, &header), 1);
    EXPECT_EQ(StGetNext(&third, &header), 1);
    EXPECT_EQ(vorl_cd_stream_position(), kFirst + 21); // its first sector waits in the buffer
    EXPECT_EQ(StFreeRing(first), 0);
    EXPECT_EQ(StFreeRing(first), 1); // already given back
    ASSERT_EQ(StGetNext(&third, &header), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(third)[100], 3);
}

// A cleared ring gives back no frame it held and takes the next ones in the same slots.
TEST_F(Stream, ClearingTheRingDropsTheFramesItHeld)
{
    for (uint32_t f = 1; f <= 3; f++)
        for (int i = 0; i < 2; i++)
            s_disc.push_back(movie_sector(1, f, i, 2, 2 * kPayload, (uint8_t)f));
    vorl_cd_stream_start(kFirst, 0);
    vorl_cd_stream_poll();
    vorl_cd_stream_poll();
    StClearRing();
    uint32_t *frame, *header;
    ASSERT_EQ(StGetNext(&frame, &header), 0); // its own pump completes the third
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 3);
    EXPECT_EQ(StFreeRing(frame), 0);
    EXPECT_EQ(StGetNext(&frame, &header), 1);
}

TEST_F(Stream, AudioSectorsGoToXaAudioOnlyInXaMode)
{
    for (int i = 0; i < 3; i++)
        s_disc.push_back(audio_sector(0));
    s_disc.push_back(movie_sector(1, 1, 0, 1, 100, 1));
    XaStats before, after;
    vorl_xa_get_stats(&before);
    vorl_cd_stream_start(kFirst, 0);
    drain();
    vorl_xa_get_stats(&after);
    EXPECT_EQ(after.sectors_queued, before.sectors_queued);

    StSetStream(0, 1, 0xFFFFFFFF, frame_done, end_reached);
    vorl_cd_stream_start(kFirst, 0x40);
    drain();
    vorl_xa_get_stats(&after);
    EXPECT_EQ(after.sectors_queued, before.sectors_queued + 3);
}

TEST_F(Stream, FramesBeforeTheStartAndAfterTheEndAreLeftOut)
{
    for (uint32_t f = 1; f <= 6; f++)
        s_disc.push_back(movie_sector(1, f, 0, 1, 64, (uint8_t)f));
    StSetStream(0, 2, 4, frame_done, end_reached);
    vorl_cd_stream_start(kFirst, 0);
    const auto frames = drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][0], 2);
    EXPECT_EQ(frames[2][0], 4);
    EXPECT_EQ(s_ends, 1); // frames 5 and 6: one call
}

TEST_F(Stream, CdRead2StartsAtTheSetlocPositionAndStops)
{
    s_disc.push_back(movie_sector(1, 1, 0, 1, 64, 1));
    EXPECT_EQ(vorl_cd_stream_position(), -1);
    // No Setloc yet: the drive's last position is 00:00:00, before the first sector.
    EXPECT_EQ(CdRead2(0x40), 0);
    EXPECT_EQ(vorl_cd_stream_position(), -1);
    vorl_cd_stream_set_start(kFirst);
    EXPECT_EQ(CdRead2(0x40), 1);
    EXPECT_EQ(vorl_cd_stream_position(), kFirst);
    EXPECT_EQ(CdRead2(0), 1);
    EXPECT_EQ(vorl_cd_stream_position(), -1);
    uint32_t *frame, *header;
    EXPECT_EQ(StGetNext(&frame, &header), 1);
    StUnSetRing();
    EXPECT_EQ(StGetNext(&frame, &header), 1); // no ring
}

// The game stops a stream from the CD ready callback while the main thread streams.
TEST_F(Stream, AStopFromAnotherThreadWhileTheGameStreams)
{
    for (uint32_t f = 1; f <= 200; f++)
        s_disc.push_back(movie_sector(1, f, 0, 1, 64, (uint8_t)f));
    std::atomic<bool> done {false};
    std::thread drive([&done] {
        while (!done.load())
            vorl_cd_stream_stop();
    });
    for (int round = 0; round < 200; round++) {
        vorl_cd_stream_start(kFirst + round, 0);
        uint32_t *frame, *header;
        for (int k = 0; k < 4; k++) {
            if (StGetNext(&frame, &header) == 0) {
                EXPECT_EQ(StFreeRing(frame), 0);
            }
        }
    }
    done.store(true);
    drive.join();
    // After the last stop nothing of the old stream stays waiting.
    vorl_cd_stream_stop();
    vorl_cd_stream_start(kFirst + 10, 0);
    uint32_t *frame, *header;
    ASSERT_EQ(StGetNext(&frame, &header), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 11);
}

// The game's CD loader pauses the drive from the drive's thread (its ready callback) while
// the main thread streams; the main thread goes on asking for frames without starting
// again. A sector read before the pause that waited for room belongs to the stopped
// stream: freeing room later must not turn it into a frame.
TEST_F(Stream, ASectorWaitingWhenAnotherThreadStopsIsDropped)
{
    for (uint32_t f = 1; f <= 4; f++)
        s_disc.push_back(movie_sector(1, f, 0, 1, 64, (uint8_t)f));
    StSetRing(nullptr, 2); // room for two one-sector frames
    vorl_cd_stream_start(kFirst, 0);
    uint32_t *first, *second, *frame, *header;
    ASSERT_EQ(StGetNext(&first, &header), 0);
    ASSERT_EQ(StGetNext(&second, &header), 0);
    EXPECT_EQ(StGetNext(&frame, &header), 1); // frame 3's sector waits for room
    std::thread drive(vorl_cd_stream_stop);
    drive.join();
    EXPECT_EQ(StFreeRing(first), 0);
    EXPECT_EQ(StFreeRing(second), 0);
    EXPECT_EQ(StGetNext(&frame, &header), 1);
    // Started again at frame 3, the stream reads it afresh.
    vorl_cd_stream_start(kFirst + 2, 0);
    ASSERT_EQ(StGetNext(&frame, &header), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame)[0], 3);
}
