// The media player on a real window with the OpenGL renderer, over the synthetic discs: a
// movie node's ready screen before Circle, the movie playing under the progress bar, and
// the ready screen again after the movie's end. Each picture is kept as a PNG in the
// build folder's "artifacts".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/core/vsync.h"
#include "console/spu/spu.h"
#include "game/media/media_player.h"
#include "game/media/media_shared.h"
#include "game/registry/game_impls.gen.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/media/player_stubs.h"
#include "tests/game/screen_fixture.h"
#include "tests/game/screen_picture.h"
#include "tests/support/console_buffer.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

constexpr s32 kMovieMedia = 10;
enum : s16 { kNone = 0, kCircle = 17 };

const ScreenDisc& disc()
{
    static const ScreenDisc d({"disc_files", "media_files", "media_player", "vlc_tables"});
    return d;
}

struct Picture : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    // Pixels of the rectangle whose colour passes `test`.
    template <typename Test> int count(int x0, int y0, int w, int h, Test test) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const uint8_t* p = pixel(x, y);
                n += test(p[0], p[1], p[2]);
            }
        return n;
    }
    // The play sign's white triangle (the sprite at 240, 32; the sign 32 texels in).
    int play_sign() const
    {
        return count(268, 30, 24, 20, [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; });
    }
    // The progress frame's grey top edge (the sprite at 161, 16).
    int frame_edge() const
    {
        return count(165, 16, 150, 1, [](int r, int g, int b) { return r > 150 && r == g && g == b; });
    }
    // The cyan progress bar inside the frame.
    int progress_bar() const
    {
        return count(160, 20, 160, 12, [](int r, int g, int b) { return r < 80 && g > 200 && b > 200; });
    }
};

// Per run of the player: the frame within the run, and the shots asked for by frame.
struct Script {
    int run = 0;
    int frame = 0;
    std::string dir;
    std::vector<std::string> saved;
} g_script;

// Run 1: the ready screen at frame 2, Circle at 3, the movie playing by frame 16. Run 2
// (after the movie's end): the ready screen at frame 2, Circle at 3 leaves.
void scripted_pad()
{
    const int f = g_script.frame++;
    s16 command = kNone;
    std::string shot;
    if (f == 2)
        shot = g_script.run == 1 ? "ready" : "end";
    if (f == 3)
        command = kCircle;
    if (g_script.run == 1 && f == 16)
        shot = "playing";
    if (f > 600) { // a player that never ends
        media::store<s16>(VAR_g_player_quit, 1);
        game_var<s16>(VAR_g_player_done) = 1;
    }
    if (!shot.empty()) {
        g_frame_capture.path = (fs::path(g_script.dir) / (shot + ".bmp")).string();
        g_script.saved.push_back(shot);
    }
    game_var<s16>(VAR_g_pad_command) = command;
}

void counted_run()
{
    g_script.run++;
    g_script.frame = 0;
    media_player_run_impl();
}

class MediaPlayerScreen : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = open_console_window(640, 480, "media-player");
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite() { close_console_window(dir_); }
    static std::string dir_;
};
std::string MediaPlayerScreen::dir_;

TEST_F(MediaPlayerScreen, AMoviesInterfaceBeforeDuringAndAfterIt)
{
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    ASSERT_NE(std::getenv("VORL_BUILD_DIR"), nullptr);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    setenv("VORL_SPU_NOAUDIO", "1", 1);
    ZazE_Sys_SetFastForward(1);
    start_screen(disc());
    g_lz_magic[0] = const_cast<char*>("napk"); // the interface picture is packed
    SpuInit();
    ZazE_SetFrameHook(capture_next_frame);
    g_script = Script {};
    g_script.dir = dir_;
    g_frame_capture = FrameCapture {};
    {
        const playertest::PlayerStubs stubs(scripted_pad, playertest::nothing_s);
        ScopedOverride run(GFN_media_player_run, counted_run);
        vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
        s16& flag = memory.item<s16>(0);
        s16* pictures = memory.copy<s16>({-1, -1, -1});
        media_play(kMovieMedia, &flag, pictures);
    }
    g_lz_magic[0] = nullptr;
    CdControlB(CdlPause, nullptr, nullptr);
    while (!drive_idle()) {}
    EXPECT_EQ(g_script.run, 2) << "the movie played to its end, then the player came back ready";
    ASSERT_EQ(g_script.saved, (std::vector<std::string> {"ready", "playing", "end"}));
    ASSERT_EQ(g_frame_capture.saved, 3);

    const fs::path artifacts = fs::path(std::getenv("VORL_BUILD_DIR")) / "artifacts";
    fs::create_directories(artifacts);
    // Lit pixels below the interface: the movie's columns of grey fill that part while it
    // plays; before and after it the player's own picture is there.
    std::map<std::string, int> lit;
    for (const std::string& name : g_script.saved) {
        SCOPED_TRACE(name);
        const std::string bmp = (fs::path(dir_) / (name + ".bmp")).string();
        const std::string png = (artifacts / ("media_player_" + name + ".png")).string();
        EXPECT_EQ(std::system(("convert '" + bmp + "' '" + png + "'").c_str()), 0);
        Picture p(bmp);
        ASSERT_NE(p.surface, nullptr);
        EXPECT_GT(p.frame_edge(), 140) << "the progress frame";
        lit[name] = p.count(0, 100, 320, 100, [](int r, int g, int b) { return r + g + b > 60; });
        if (name == "playing") {
            EXPECT_GT(p.progress_bar(), 40) << "the progress bar over the movie";
            EXPECT_GT(lit[name], 320 * 100 * 3 / 4) << "the movie's picture";
        } else {
            EXPECT_GT(p.play_sign(), 60) << "the play sign";
            EXPECT_EQ(p.progress_bar(), 0) << "no progress bar while no movie plays";
        }
    }
    // After its end the movie's last frame is gone: the ready picture is back.
    EXPECT_EQ(lit["end"], lit["ready"]);
}

} // namespace
