// The media engines over the synthetic discs, read by the drive's thread: a 100-frame movie
// streamed and decoded into VRAM until it ends four frames early, XA channels that end on
// their end sector, the level of the captured CD audio, and the slideshow's zoom sequence.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/cd_stream.h"
#include "console/cd/vorl_cd.h"
#include "console/core/vsync.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "game/media/media_shared.h"
#include "game/registry/game_impls.gen.h"
#include "tests/console/mdec/mdec_test_kit.h"
#include "tests/game/screen_fixture.h"

using namespace screentest;
using namespace gametest;

namespace {

// What the synthetic discs hold (components media_files and media_player).
constexpr s32 kMovieMedia = 10, kXaMedia = 11;
constexpr int kMovieRow = 40, kFirstXaRow = 8;
constexpr int kMovieFrames = 100;
constexpr int kLumas[5] = {-300, -150, 0, 150, 300};
constexpr int kSlides[3] = {700, 701, 702};

const ScreenDisc& disc()
{
    static const ScreenDisc d({"disc_files", "media_files", "media_player", "vlc_tables"});
    return d;
}

s32 row_sector(int row) { return game_ptr<s32>(VAR_g_disc_file_table)[2 * row]; }

void movie_16bit()
{
    game_var<s16>(VAR_g_movie_dct_mode) = 2;
    game_var<s16>(VAR_g_movie_slice_bytes) = 7680;
    game_var<s16>(VAR_g_movie_slice_w) = 16;
    game_var<s16>(VAR_g_movie_rgb24) = 0;
    game_var<s16>(VAR_g_movie_width) = 320;
    game_var<s16>(VAR_g_movie_height) = 240;
}

int brightness(u16 px) { return (px & 31) + ((px >> 5) & 31) + ((px >> 10) & 31); }

// The drive while an XA channel is polled to its end: its clock stands still but for the
// test's steps of one sector each, and after each step the test runs the drive's pass
// itself. The drive then reads exactly as far between two polls as the console's drive
// would, however slowly a loaded machine runs the test.
std::atomic<uint64_t> g_drive_now {0};

uint64_t drive_now() { return g_drive_now.load(); }
uint64_t drive_frequency() { return SDL_GetPerformanceFrequency(); }
const ZazE_SysClock kDriveClock = {drive_now, drive_frequency, nullptr, nullptr};

struct SteppedDrive {
    SteppedDrive()
    {
        g_drive_now = SDL_GetPerformanceCounter();
        vorl_cd_set_clock(&kDriveClock);
        vorl_cd_set_manual_passes(1);
    }
    ~SteppedDrive()
    {
        vorl_cd_set_manual_passes(0);
        vorl_cd_set_clock(nullptr);
    }
    // One sector's time at double speed, and the drive's work that fell due in it.
    void step()
    {
        g_drive_now += drive_frequency() / 150;
        vorl_cd_run_pass();
    }
};

class MediaEngines : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        ZazE_Sys_SetFastForward(1);
        start_screen(disc());
        g_lz_magic[0] = const_cast<char*>("napk");
        SpuInit();
        media::store<s16>(VAR_g_player_quit, 0);
        game_var<s16>(VAR_g_player_result) = 0;
        media::store<s32>(VAR_g_player_progress, 0);
        game_var<u8>(VAR_g_player_ending_mode) = kEndingNone;
    }
    // The media table's 16-bit movie, its stream to be started without the drive's pace,
    // over video memory filled with `fill`.
    void ready_movie(u16 fill)
    {
        movie_16bit();
        media::media_id() = kMovieMedia;
        game_var<s16>(VAR_g_movie_stream_state) = kMoviePlaying;
        game_var<s32>(VAR_g_player_progress_step) = kMovieFrames / 18;
        vorl_cd_stream_set_pacing(0);
        fill_vram(fill);
    }
    void TearDown() override
    {
        g_lz_magic[0] = nullptr;
        CdControlB(CdlPause, nullptr, nullptr);
        while (!drive_idle()) {}
    }
};

// The movie of 100 frames plays frame after frame into the drawing buffer and ends when
// frame 95 arrives: progress 18, result 2, quit. Each decoded frame is the frame before the
// one just fetched, its macroblock columns in that frame's order of greys.
TEST_F(MediaEngines, AHundredFrameMovieEndsWhenFrame95Arrives)
{
    ready_movie(0);
    const int blocks = heap_blocks_in_use();
    movie_start_stream(row_sector(kMovieRow));
    EXPECT_EQ(game_var<s32>(VAR_g_movie_frame_no), 1);
    std::vector<s32> progress;
    int decodes = 0;
    while (media::load<s16>(VAR_g_player_quit) == 0 && decodes < 200) {
        movie_decode_frame();
        decodes++;
        progress.push_back(media::load<s32>(VAR_g_player_progress));
        const s32 shown = game_var<s32>(VAR_g_movie_frame_no) - 1; // decoded before this fetch
        if (decodes % 23 == 0 || media::load<s16>(VAR_g_player_quit) != 0) {
            const int f = shown - 1; // frames count from 1, the fixture's from 0
            std::vector<u16> row = vram(0, 240 * GsGetActiveBuff() + 100, 320, 1);
            for (int c = 0; c + 1 < 20; c++) {
                const int a = kLumas[(c + f) % 5], b = kLumas[(c + 1 + f) % 5];
                EXPECT_EQ(a < b, brightness(row[16 * c + 8]) < brightness(row[16 * c + 24]))
                    << "frame " << shown << " column " << c;
            }
        }
    }
    EXPECT_EQ(game_var<s32>(VAR_g_movie_frame_no), 95);
    EXPECT_EQ(decodes, 94); // frames 2 to 95 fetched by the decodes
    EXPECT_EQ(media::load<s32>(VAR_g_player_progress), 18);
    EXPECT_EQ(game_var<s16>(VAR_g_player_result), 2);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[48], 10); // frame 50 fetched, 5 frames a step
    movie_stop_stream();
    EXPECT_EQ(game_var<s16>(VAR_g_movie_stream_state), kMovieFirstFramePending);
    EXPECT_EQ(heap_blocks_in_use(), blocks);
    vorl_cd_stream_set_pacing(1);
}

// Frames whose codes average over 16 bits, within the three bytes a code the decoder reads
// (every coefficient an escape of 20 bits; the synthetic movies' codes are far shorter):
// the bitstream the registered decoder reads in
// the ring is the whole frame. The drive serves the movie's sectors with such a frame in
// place of each frame's data, one macroblock of its own for each frame number.
constexpr int kDenseFrames = 128;
constexpr size_t kMovieSectorData = 24, kMovieHeader = 32, kMoviePayload = 2016;

std::vector<u8> dense_frame(int number)
{
    std::vector<mdectest::Block> blocks(6);
    for (size_t b = 0; b < blocks.size(); b++) {
        blocks[b].dc = static_cast<int>(b) * 10 - number;
        for (int i = 0; i < 40; i++)
            blocks[b].ac.push_back({0, 60 + (number * 7 + i + static_cast<int>(b)) % 60});
    }
    static const std::vector<uint16_t> table = mdectest::run_level_table();
    std::vector<u8> codes = mdectest::encode_vlc_frame(blocks, table, 1, 1);
    std::vector<u8> frame(8, 0);
    const u16 head[4] = {16, 16, 1, 1};
    std::memcpy(frame.data(), head, sizeof head);
    frame.insert(frame.end(), codes.begin(), codes.end());
    return frame;
}

const std::vector<std::vector<u8>>& dense_frames()
{
    static const std::vector<std::vector<u8>> frames = [] {
        std::vector<std::vector<u8>> out;
        for (int f = 0; f < kDenseFrames; f++)
            out.push_back(dense_frame(f));
        return out;
    }();
    return frames;
}

int dense_reader(int32_t lba, uint8_t* sector, uint64_t)
{
    if (!vorl_cd_stream_read_sector(lba, sector, 0))
        return 0;
    u8* data = sector + kMovieSectorData;
    u16 magic, index;
    u32 number;
    std::memcpy(&magic, data, 2);
    std::memcpy(&index, data + 4, 2);
    std::memcpy(&number, data + 8, 4);
    if (magic != 0x0160 || number >= kDenseFrames)
        return 1;
    const std::vector<u8>& frame = dense_frames()[number];
    const u32 size = static_cast<u32>(frame.size());
    const u16 dims[2] = {16, 16};
    std::memcpy(data + 12, &size, 4);
    std::memcpy(data + 16, dims, 4);
    u8* payload = data + kMovieHeader;
    std::memset(payload, 0, kMoviePayload);
    const size_t from = size_t {index} * kMoviePayload;
    if (from < frame.size())
        std::memcpy(payload, frame.data() + from, std::min(kMoviePayload, frame.size() - from));
    return 1;
}

std::atomic<int> g_dense_read {0}, g_dense_whole {0};
s32 check_the_ring(u32* codes, u32* out)
{
    const s32 number = game_var<s32>(VAR_g_movie_frame_no);
    if (number >= 0 && number < kDenseFrames) {
        const std::vector<u8>& frame = dense_frames()[static_cast<size_t>(number)];
        const u8* ring = reinterpret_cast<const u8*>(codes) - 12;
        g_dense_read++;
        if (std::memcmp(ring, frame.data(), frame.size()) == 0)
            g_dense_whole++;
    }
    return vlc_decode_frame_impl(codes, out);
}

TEST_F(MediaEngines, FramesOfLongCodesReachTheDecoderWhole)
{
    const std::vector<u8>& sample = dense_frames()[5];
    s32 n;
    std::memcpy(&n, sample.data() + 12, 4);
    ASSERT_GT(sample.size(), 2 * static_cast<size_t>(n) + 16) << "the fixture's codes average 16 bits or less";
    ASSERT_LE(sample.size(), 3 * static_cast<size_t>(n) + 16) << "the fixture's codes average over 24 bits";
    ready_movie(0);
    g_dense_read = g_dense_whole = 0;
    vorl_cd_stream_set_reader(dense_reader, 0);
    ScopedOverride check(GFN_vlc_decode_frame, check_the_ring);
    movie_start_stream(row_sector(kMovieRow));
    for (int decodes = 0; decodes < 12 && media::load<s16>(VAR_g_player_quit) == 0; decodes++)
        movie_decode_frame();
    movie_stop_stream();
    vorl_cd_stream_set_reader(nullptr, 0);
    vorl_cd_stream_set_pacing(1);
    EXPECT_GE(g_dense_read.load(), 10);
    EXPECT_EQ(g_dense_whole.load(), g_dense_read.load());
}

// A slice width a script widened after the start: each slice's upload takes only the rows
// its buffer holds at that width (7680 bytes at 64 pixels: 60 rows); the video memory below
// them keeps what it had, though the decoder would have had more rows to give.
TEST_F(MediaEngines, AWidenedSliceUploadsOnlyTheRowsItsBufferHolds)
{
    constexpr u16 kMark = 0x7C1F;
    ready_movie(kMark);
    movie_start_stream(row_sector(kMovieRow));
    game_var<s16>(VAR_g_movie_slice_w) = 64;
    constexpr int kHeld = 7680 / (2 * 64);
    for (int decodes = 0; decodes < 6 && media::load<s16>(VAR_g_player_quit) == 0; decodes++)
        movie_decode_frame();
    const std::vector<u16> held = vram(0, 240 * GsGetActiveBuff(), 320, kHeld);
    EXPECT_LT(std::count(held.begin(), held.end(), kMark), std::ptrdiff_t(held.size())) << "no frame uploaded";
    for (int buffer = 0; buffer < 2; buffer++) {
        const std::vector<u16> below = vram(0, 240 * buffer + kHeld, 320, 240 - kHeld);
        EXPECT_EQ(std::count(below.begin(), below.end(), kMark), std::ptrdiff_t(below.size()))
            << "rows past the slice buffer uploaded into buffer " << buffer;
    }
    movie_stop_stream();
    vorl_cd_stream_set_pacing(1);
}

// The end sector of a channel: media below 518 leave out the channel's tail (5139.2 bytes,
// computed in double), audio nodes count whole sectors; progress steps of at least one.
TEST_F(MediaEngines, EndSectorAndProgressStepByMedia)
{
    struct Case {
        s32 media;
        u32 length;
        s32 end_after_start;
        s32 step;
    } cases[] = {
        {11, 7476, 32, 1}, // (7476 - 5139.2) / 2336 x 32 = 32.01
        {11, 5139, -0, 1}, // just below the tail: truncated towards zero
        {11, 5139 + 2336 * 40, 1279, 71},
        {600, 2336 * 2, 64, 3},
        {600, 2336 * 2 - 1, 32, 1},
        {517, 2336 * 19 + 5140, 608, 33},
    };
    static s32 s_start, s_end;
    ScopedOverride range(
        GFN_xa_play_range, +[](s32 start, s32 end) -> s32 {
            s_start = start;
            s_end = end;
            return 1;
        });
    ScopedOverride filter(
        GFN_xa_start_read, +[](s32) -> s32 { return 1; });
    game_ptr<s32>(VAR_g_xa_file_ids)[0] = kFirstXaRow;
    game_ptr<s32>(VAR_g_disc_file_table)[2 * kFirstXaRow] = 5000;
    game_var<s16>(VAR_g_media_xa_file) = 1;
    for (const Case& c : cases) {
        u8* row = arena_at(VAR_g_media_table) + c.media * 8;
        std::memcpy(row + 4, &c.length, 4);
        media::media_id() = c.media;
        xa_play_channel(1);
        EXPECT_EQ(s_start, 5000) << c.media << " " << c.length;
        EXPECT_EQ(s_end - s_start, c.end_after_start) << c.media << " " << c.length;
        EXPECT_EQ(game_var<s32>(VAR_g_player_progress_step), c.step) << c.media << " " << c.length;
    }
}

// A channel read by the drive in real time ends once the drive is past its end sector:
// playing stops, progress returns to 0 and the result is 2, with the slideshow back on its
// first picture; in the ending the media's loop quits instead. The polls come a sector
// apart on the drive's clock.
TEST_F(MediaEngines, AnXaChannelEndsOnItsEndSector)
{
    for (int ending : {kEndingNone, kEndingFinalStarted}) {
        SCOPED_TRACE(ending);
        game_var<u8>(VAR_g_player_ending_mode) = static_cast<u8>(ending);
        media::store<s16>(VAR_g_player_quit, 0);
        game_var<s16>(VAR_g_slideshow_file2) = -1;
        media::media_id() = kXaMedia;
        game_var<s16>(VAR_g_media_xa_file) = 1;
        xa_seek_file();
        xa_play_channel(1);
        const s32 start = row_sector(kFirstXaRow);
        EXPECT_EQ(media::load<s32>(VAR_g_xa_end_sector), start + 32);
        s32 highest_progress = 0, last_seen = start;
        {
            SteppedDrive drive;
            for (int poll = 0; poll < 1000 && media::load<s16>(VAR_g_xa_playing) != 0; poll++) {
                drive.step();
                media::store<s32>(VAR_g_vsync_counter, media::load<s32>(VAR_g_vsync_counter) + 4);
                xa_update();
                last_seen = media::load<s32>(VAR_g_xa_cur_sector);
                highest_progress = std::max(highest_progress, media::load<s32>(VAR_g_player_progress));
            }
        }
        EXPECT_EQ(media::load<s16>(VAR_g_xa_playing), 0);
        EXPECT_GT(last_seen, start + 32);
        // Seen within a few polls of the end, well before the file's 64 sectors are read.
        EXPECT_LE(last_seen, start + 32 + 16) << last_seen - start;
        EXPECT_GE(highest_progress, 18);
        EXPECT_EQ(media::load<s32>(VAR_g_player_progress), 0);
        EXPECT_EQ(game_var<s16>(VAR_g_player_result), 2);
        EXPECT_EQ(game_var<s16>(VAR_g_slideshow_next_at), 9);
        EXPECT_EQ(media::load<s16>(VAR_g_player_quit), ending == 2 ? 1 : 0);
    }
}

// The level: the largest magnitude in the half of the capture the drive is not writing,
// times 28673 / 2^27 (0 to 7), or 10241 / 2^26 (0 to 5).
TEST(MediaXa, PeakLevelOfTheCapturedHalf)
{
    gametest::init_game_heap();
    u8* buf = static_cast<u8*>(heap_alloc(4096));
    ASSERT_NE(buf, nullptr);
    game_var<u32>(VAR_g_spu_decode_buf) = arena_console_address(buf);
    struct Case {
        s32 irq;
        int index;
        s16 sample;
        s16 level, level6;
    } cases[] = {
        {0, 100, 32767, 7, 5},   {0, 205, -32768, 7, 5},  {0, 206, 32767, 0, 0},  {0, 300, 32767, 0, 0},
        {512, 300, 32767, 7, 5}, {512, 100, 32767, 0, 0}, {512, 461, 4681, 1, 0}, {512, 256, 4680, 0, 0},
        {0, 0, 18725, 4, 2},     {0, 10, -13107, 2, 2},
    };
    for (const Case& c : cases) {
        std::memset(buf, 0, 4096);
        std::memcpy(buf + 2 * c.index, &c.sample, 2);
        game_var<s32>(VAR_g_spu_irq_addr) = c.irq;
        EXPECT_EQ(spu_decoded_peak_level(), c.level) << c.irq << " " << c.index << " " << c.sample;
        EXPECT_EQ(spu_decoded_peak_level6(), c.level6) << c.irq << " " << c.index << " " << c.sample;
    }
    heap_free(buf);
}

// XA audio read by the drive reaches the SPU's CD input and its capture: with the
// capture's interrupt at 256 and the media player's two callbacks, pulling the mixer reads
// the captured halves and the level rises above 0; with CD audio off it stays silent.
TEST_F(MediaEngines, TheCaptureOfAPlayingChannelGivesALevel)
{
    u8* buf = static_cast<u8*>(heap_alloc(4096));
    ASSERT_NE(buf, nullptr);
    std::memset(buf, 0, 4096);
    game_var<u32>(VAR_g_spu_decode_buf) = arena_console_address(buf);
    game_var<s16>(VAR_g_spu_decode_flag) = 5;
    game_var<s32>(VAR_g_spu_irq_addr) = 256;
    SpuSetTransferCallback(spu_decoded_xfer_done);
    SpuSetIRQCallback(spu_irq_read_decoded);
    SpuSetIRQAddr(256);
    spu_cd_audio_on();
    media::media_id() = kXaMedia;
    game_var<s16>(VAR_g_media_xa_file) = 1;
    xa_seek_file();
    xa_play_channel(1);
    int highest = 0;
    std::vector<int16_t> out(2 * 441);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (highest == 0 && std::chrono::steady_clock::now() < until) {
        vorl_snd_mix(out.data(), 441);
        highest = std::max<int>(highest, spu_decoded_peak_level());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(highest, 0);
    SpuSetIRQ(0);
    SpuSetIRQCallback(nullptr);
    SpuSetTransferCallback(nullptr);
    heap_free(buf);
}

// The slideshow: pictures loaded to their places with their sizes; then at each threshold
// four frames shrinking, one switching (picture 2 only at thresholds 12 to 14), four growing,
// after which the threshold doubles.
TEST_F(MediaEngines, SlideshowLoadsItsPicturesAndZoomsAtEachThreshold)
{
    game_var<s16>(VAR_g_current_site) = 0;
    game_var<s16>(VAR_g_slideshow_file0) = static_cast<s16>(kSlides[0]);
    game_var<s16>(VAR_g_slideshow_file1) = static_cast<s16>(kSlides[1]);
    game_var<s16>(VAR_g_slideshow_file2) = static_cast<s16>(kSlides[2]);
    fill_vram(0);
    const int blocks = heap_blocks_in_use();
    slideshow_load_images();
    const s16* sizes = game_ptr<s16>(VAR_g_slideshow_sizes);
    EXPECT_EQ(std::vector<s16>(sizes, sizes + 6), (std::vector<s16> {47, 45, 31, 29, 15, 29}));
    const int places[3][2] = {{320, 0}, {320, 256}, {448, 256}};
    for (int n = 0; n < 3; n++) {
        const u16 px = vram(places[n][0], places[n][1], 1, 1)[0];
        EXPECT_EQ((px >> 2) & 0x3FF, kSlides[n]) << n;
    }
    GsSPRITE& s = *reinterpret_cast<GsSPRITE*>(g_slideshow_sprite);
    EXPECT_EQ(s.x, (320 - 47) / 2);
    EXPECT_EQ(s.y, (240 - 45) / 2);
    EXPECT_EQ(s.scalex, 0x1000);
    EXPECT_EQ(heap_blocks_in_use(), blocks);

    game_var<u8>(VAR_g_slideshow_state) = 0;
    game_var<s16>(VAR_g_slideshow_next_at) = 6;
    game_var<u8>(VAR_g_slideshow_index) = 1;
    std::string trace;
    for (s32 p : {5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 18}) {
        media::store<s32>(VAR_g_player_progress, p);
        slideshow_update();
        const int picture = s.tpage == GetTPage(1, 0, 320, 0) ? 0 : s.tpage == GetTPage(1, 0, 320, 256) ? 1 : 2;
        trace += std::to_string(s.scalex / 1024) + "p" + std::to_string(picture) + " ";
    }
    EXPECT_EQ(trace, "4p0 3p0 2p0 1p0 0p0 0p1 1p1 2p1 3p1 4p1 4p1 4p1 3p1 2p1 1p1 0p1 0p2 1p2 2p2 3p2 4p2 4p2 ");
    EXPECT_EQ(game_var<s16>(VAR_g_slideshow_next_at), 24);
    EXPECT_EQ(game_var<u8>(VAR_g_slideshow_index), 3);
    EXPECT_EQ(s.w, 15);
}

} // namespace
