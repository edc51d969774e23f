// The media player over the synthetic discs: audio nodes handed over without the player,
// an XA node driven by scripted pad commands through its modes and the keyword wheel to a
// picked keyword, Circle leaving a track except on the final node, the progress bar's
// geometry and the level meter's columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/core/vsync.h"
#include "console/spu/spu.h"
#include "game/media/media_player.h"
#include "game/media/media_shared.h"
#include "game/system/random.h"
#include "tests/game/media/player_stubs.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/console_buffer.h"

using namespace screentest;
using namespace gametest;

namespace {

constexpr s32 kXaMedia = 11, kAudioMedia = 600;

const ScreenDisc& disc()
{
    static const ScreenDisc d({"disc_files", "media_files", "media_player", "vlc_tables"});
    return d;
}

// The progress sprite: growing from the frame's right end over six steps, then sliding.
TEST(MediaPlayer, ProgressBarGeometry)
{
    struct Row {
        s32 p;
        int x, w, u;
    } rows[] = {{0, 170, 0, 176},  {1, 170, 8, 168},   {5, 170, 40, 136},  {6, 170, 48, 136},
                {7, 178, 48, 136}, {18, 266, 48, 136}, {19, 266, 48, 136}, {32, 266, 48, 136}};
    GsSPRITE s {};
    for (const Row& r : rows) {
        media_progress_place(&s, r.p);
        EXPECT_EQ(s.x, r.x) << r.p;
        EXPECT_EQ(s.w, r.w) << r.p;
        EXPECT_EQ(s.u, r.u) << r.p;
    }
}

// The level meter: the centre column at the level, one lower a column on each side while
// the level lasts, random columns further out: 0 to 4 with sound, 0 to 2 in silence.
TEST(MediaPlayer, LevelMeterColumns)
{
    for (s32 t : {0, 1, 3, 7, 9}) {
        int max_random = 0;
        for (int round = 0; round < 200; round++) {
            s16 h[15];
            media_level_meter_heights(t, h);
            const s32 level = std::min(t, 7);
            EXPECT_EQ(h[7], level);
            for (int d = 1; d <= 7; d++)
                for (int c : {7 - d, 7 + d}) {
                    if (d <= level) {
                        EXPECT_EQ(h[c], level - d + 1) << t << " " << c;
                    } else {
                        EXPECT_GE(h[c], 0);
                        max_random = std::max<int>(max_random, h[c]);
                    }
                }
        }
        // game_rand() / 16383 in silence (0 to 2), / 8191 with sound (0 to 4).
        if (t < 7) {
            EXPECT_LE(max_random, t == 0 ? 2 : 4) << t;
            EXPECT_GE(max_random, t == 0 ? 1 : 3) << t;
        }
    }
}

// ---- Whole media through media_play, with scripted pad commands ---------------------------

std::vector<s16> g_script;
size_t g_frame;
// Nothing here runs the drive's polls on the vertical blank, so an XA track never ends by
// itself: the frame after which the track ends, as the polls would find in the ending.
size_t g_track_end_at;
std::vector<s16> g_sounds;
std::vector<int> g_modes;
int g_player_runs, g_node_plays, g_ending_movies;
s16 g_first_slide_change; // the slideshow's first change, as the player's first frame sees it

void scripted_pad()
{
    if (g_frame == 0)
        g_first_slide_change = game_var<s16>(VAR_g_slideshow_next_at);
    game_var<s16>(VAR_g_pad_command) = g_frame < g_script.size() ? g_script[g_frame] : 0;
    g_modes.push_back(game_var<s16>(VAR_g_player_ui_mode));
    g_frame++;
    if (g_frame == g_track_end_at)
        media::store<s16>(VAR_g_player_quit, 1);
    if (g_frame > 2000) { // a player that never ends: its loop and the player both stop
        media::store<s16>(VAR_g_player_quit, 1);
        game_var<s16>(VAR_g_player_done) = 1;
    }
}
void sound(s16 n) { g_sounds.push_back(n); }
void count_node() { g_node_plays++; }
void count_run() { g_player_runs++; }
void count_ending() { g_ending_movies++; }

// The scripted pad and the sounds heard.
struct PlayerStubs : playertest::PlayerStubs {
    PlayerStubs() : playertest::PlayerStubs(scripted_pad, sound) {}
};

class MediaPlayerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        ZazE_Sys_SetFastForward(1);
        start_screen(disc());
        g_lz_magic[0] = const_cast<char*>("napk"); // the interface picture is packed
        SpuInit();
        g_script.clear();
        g_frame = 0;
        g_track_end_at = 0;
        g_sounds.clear();
        g_modes.clear();
        g_player_runs = g_node_plays = g_ending_movies = 0;
    }
    void TearDown() override
    {
        g_lz_magic[0] = nullptr;
        CdControlB(CdlPause, nullptr, nullptr);
        while (!drive_idle()) {}
    }
};

TEST_F(MediaPlayerRun, AnAudioNodeNeverEntersThePlayer)
{
    ScopedOverride node(GFN_audio_node_play, count_node);
    ScopedOverride run(GFN_media_player_run, count_run);
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    s16& flag = memory.item<s16>(0);
    s16* pictures = memory.copy<s16>({-1, -1, -1});
    EXPECT_EQ(media_play(kAudioMedia, &flag, pictures), 2);
    EXPECT_EQ(g_node_plays, 1);
    EXPECT_EQ(g_player_runs, 0);
    EXPECT_EQ(media::media_id(), kAudioMedia);
}

// Circle plays the track (mode 1 to 0, sound 26); right highlights the keyword under the
// cursor (mode 2); up turns the wheel until the cursor meets a keyword (mode 3, then 2);
// circle leaves with that keyword + 1 through the flag (sound 27).
TEST_F(MediaPlayerRun, TheKeywordWheelPicksAKeyword)
{
    const PlayerStubs stubs;
    enum : s16 { kNone = 0, kUp = 1, kRight = 5, kCircle = 17 };
    g_script = {kNone, kCircle, kNone, kRight, kNone, kUp, kNone, kUp, kNone, kNone, kNone, kNone, kNone, kCircle};
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    s16& flag = memory.item<s16>(0);
    s16* pictures = memory.copy<s16>({700, 701, -1});
    const int blocks = heap_blocks_in_use();
    const s32 result = media_play(kXaMedia, &flag, pictures);
    // Modes seen at the start of each frame.
    const std::vector<int> want = {1, 1, 0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2};
    ASSERT_GE(g_modes.size(), want.size());
    EXPECT_EQ(std::vector<int>(g_modes.begin(), g_modes.begin() + static_cast<long>(want.size())), want);
    EXPECT_EQ(g_sounds, (std::vector<s16> {26, 1, 1, 27}));
    EXPECT_EQ(flag, 3);
    EXPECT_EQ(result, 0);
    const s16* pos = game_ptr<s16>(VAR_g_player_keyword_pos);
    EXPECT_EQ(std::vector<s16>(pos, pos + 4), (std::vector<s16> {5, 15, 25, 25}));
    EXPECT_EQ(game_var<u8>(VAR_g_player_user_exit), 1);
    EXPECT_EQ(heap_blocks_in_use(), blocks);
    EXPECT_EQ(g_first_slide_change, 9) << "two pictures change at 9";
    // The keywords stand on the wheel's points.
    const u8* ellipse = arena_at(VAR_g_player_menu_ellipse);
    const GsSPRITE* kw = reinterpret_cast<const GsSPRITE*>(arena_at(VAR_g_player_keyword_sprites));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(kw[k].x, ellipse[2 * pos[k]]) << k;
        EXPECT_EQ(kw[k].y, ellipse[2 * pos[k] + 1]) << k;
    }
}

// Circle leaves a playing track, with the keyword + 1 when one is highlighted. On the
// final node the track has begun the ending: Circle is ignored, the track plays on to its
// end, and the ending movie and the post-ending audio node follow.
TEST_F(MediaPlayerRun, CircleLeavesUnlessTheEndingHasBegun)
{
    const PlayerStubs stubs;
    ScopedOverride ending(GFN_ending_movie_play, count_ending);
    ScopedOverride node(GFN_audio_node_play, count_node);
    enum : s16 { kNone = 0, kRight = 5, kCircle = 17 };
    constexpr size_t kTrackEnd = 30;
    struct Row {
        const char* name;
        s16 final_node;
        std::vector<s16> script; // the track starts on frame 1, the last Circle is the one to leave
        size_t frames;
        std::vector<s16> sounds;
        int user_exit;
        s16 flag;
        s32 result;
    } rows[] = {
        {"playing", 0, {kNone, kCircle, kNone, kNone, kCircle}, 5, {26, 27}, 1, 0, 0},
        {"keyword", 0, {kNone, kCircle, kNone, kRight, kNone, kCircle}, 6, {26, 27}, 1, 1, 0},
        {"final node playing", 1, {kNone, kCircle, kNone, kNone, kCircle}, kTrackEnd, {26}, 0, 0, 1},
        {"final node keyword", 1, {kNone, kCircle, kNone, kRight, kNone, kCircle}, kTrackEnd, {26}, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_script = r.script;
        g_frame = 0;
        g_track_end_at = kTrackEnd;
        g_sounds.clear();
        g_node_plays = g_ending_movies = 0;
        vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
        s16& flag = memory.item<s16>(r.final_node);
        s16* pictures = memory.copy<s16>({700, 701, -1});
        const int blocks = heap_blocks_in_use();
        const s32 result = media_play(kXaMedia, &flag, pictures);
        EXPECT_EQ(g_frame, r.frames);
        EXPECT_EQ(g_sounds, r.sounds);
        EXPECT_EQ(game_var<u8>(VAR_g_player_user_exit), r.user_exit);
        EXPECT_EQ(flag, r.flag);
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(g_ending_movies, r.final_node);
        EXPECT_EQ(g_node_plays, r.final_node);
        EXPECT_EQ(media::media_id(), r.final_node != 0 ? 733 : kXaMedia);
        EXPECT_EQ(heap_blocks_in_use(), blocks);
        CdControlB(CdlPause, nullptr, nullptr);
        while (!drive_idle()) {}
    }
}

// Other screens reuse the interface picture's video memory between two nodes: each call
// loads it again, and its sprites show it, not what was left there.
TEST_F(MediaPlayerRun, EachCallLoadsTheInterfaceAgain)
{
    const PlayerStubs stubs;
    enum : s16 { kNone = 0, kCircle = 17 };
    RECT ui = {448, 0, 64, 100};
    std::vector<std::vector<u16>> seen;
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        ClearImage(&ui, 0, 0, 0);
        g_script = {kNone, kCircle, kNone, kNone, kCircle};
        g_frame = 0;
        vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
        s16& flag = memory.item<s16>(0);
        s16* pictures = memory.copy<s16>({700, 701, -1});
        media_play(kXaMedia, &flag, pictures);
        EXPECT_EQ(game_var<u8>(VAR_g_player_user_exit), 1);
        seen.push_back(vram(448, 0, 64, 100));
        CdControlB(CdlPause, nullptr, nullptr);
        while (!drive_idle()) {}
    }
    const std::vector<u16> black(64 * 100, 0);
    EXPECT_NE(seen[0], black) << "the first call loaded the picture";
    EXPECT_EQ(seen[1], seen[0]) << "the second call loaded it again";
}

} // namespace
