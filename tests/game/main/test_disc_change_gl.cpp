// The disc-change screen on a real window with the OpenGL renderer: site 1 asked for with
// disc 1 in the drive, and a frame hook doing what the host's disc swap does (after a
// delay the other image goes in, the lid reported open for 700 ms). The screen's picture
// is kept as build/artifacts/disc_change.png.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/core/core.h"
#include "console/core/events.h"
#include "console/gs/gs.h"
#include "console/sys/sys.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/screen_fixture.h"
#include "tests/game/screen_picture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

constexpr int kSwapDelay = 40;
constexpr int kCaptureFrame = 20;
// The clear colour 255, 255, 255 in 15-bit video memory.
constexpr u32 kWhite = 0xF8F8F8;

std::string g_disc2;
int g_frame;
int g_wanted_frames;
int g_inserted; // 0 disc 1, 1 disc 2
int g_swapped_at;
Uint32 g_swap_ticks;
std::string g_capture;
int g_saved;

// What the host's frame hook does about discs, and the capture.
void frame_hook(void)
{
    g_frame++;
    if (g_frame == kCaptureFrame && ZazE_SaveWindowImage(g_capture.c_str()) == 0)
        g_saved++;
    const s16 wanted = game_var<s16>(VAR_g_current_site);
    if (wanted == g_inserted) {
        g_wanted_frames = 0;
        return;
    }
    if (++g_wanted_frames <= kSwapDelay)
        return;
    if (ZazE_CD_SwapImage(g_disc2.c_str())) {
        vorl_cd_open_lid(700);
        g_inserted = wanted;
        g_swapped_at = g_frame;
        g_swap_ticks = SDL_GetTicks();
    }
}

struct Picture : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    u32 at(int x, int y) const { return colour(x, y); }
    int count(int x0, int y0, int w, int h, u32 colour_wanted) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += at(x, y) == colour_wanted;
        return n;
    }
};

// Pictures in video memory: ten 16-bit sprites of their own colours at (512, 0), and the
// strips' 4-bit text picture at (768, 256 + 80) and (768, 256 + 144) with a colour table
// at (0, 487). The strips subtract from the white screen, so their ink shows dark.
void load_pictures()
{
    for (int i = 0; i < 10; i++) {
        std::vector<u16> block(
            32 * 16,
            u16(0x8000 | (i % 3 == 0 ? 31 : 0) | (i % 3 == 1 ? 31 << 5 : 0) | (i % 3 == 2 ? 31 << 10 : 0) | (i << 2)));
        RECT r = {s16(512 + 32 * (i % 4)), s16(16 * (i / 4)), 32, 16};
        LoadImage(&r, block.data());
    }
    std::vector<u16> clut(16, 0);
    for (int i = 1; i < 16; i++)
        clut[size_t(i)] = u16(0x8000 | (i * 2) | (i * 2) << 5);
    RECT cr = {0, 487, 16, 1};
    LoadImage(&cr, clut.data());
    // Letter-like stripes: ink in columns 1-2 of every 4 texels, rows 1-6 of 8.
    for (int v : {80, 144}) {
        std::vector<u16> rows(36 * 8, 0);
        for (int y = 1; y < 7; y++)
            for (int u = 0; u < 36; u++)
                rows[size_t(y * 36 + u)] = u16((u % 5 == 4 ? 0 : 0x0FF0) & (y == 3 ? 0x0F00 : 0xFFFF));
        RECT r = {768, s16(256 + v), 36, 8};
        LoadImage(&r, rows.data());
    }
    DrawSync(0);
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_disc_change_sprites);
    for (int i = 0; i < 10; i++) {
        GsSPRITE& s = sprites[i];
        s = GsSPRITE {};
        s.attribute = 2u << 24; // 16-bit pixels
        s.x = s16(8 + 40 * (i % 8));
        s.y = s16(i < 8 ? 8 : 200);
        s.w = 32;
        s.h = 16;
        s.tpage = GetTPage(2, 0, 512, 0);
        s.u = u8(32 * (i % 4));
        s.v = u8(16 * (i / 4));
        s.r = s.g = s.b = 128;
        s.scalex = s.scaley = 4096;
    }
    s16* pos = game_ptr<s16>(VAR_g_disc_change_text_pos);
    for (int i = 0; i < 24; i++) {
        pos[2 * i] = s16(16 + (i & 1) * 144);
        pos[2 * i + 1] = s16(48 + 12 * (i / 2));
    }
}

TEST(DiscChangeScreen, AsksForDiscTwoUntilTheHostInsertsIt)
{
    ASSERT_NE(std::getenv("VORL_BUILD_DIR"), nullptr);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    // The discs as files, for the swap.
    const vorl_test::TempDir temp("disc-change-gl");
    const std::string files = temp.str();
    const game_discs::Discs discs({"disc_files"});
    g_disc2 = discs.image(2);

    const std::string dir = open_console_window(640, 480, "disc-change");
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    keep_gl_driver_loaded();
    init_game_heap();
    for (const game_discs::Value& v : discs.values) {
        const GameVariableRecord* rec = variable(v.name);
        ASSERT_NE(rec, nullptr) << v.name;
        if (!v.bytes.empty())
            std::memcpy(arena_at(rec->address) + v.offset, v.bytes.data(), v.bytes.size());
    }
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    gfx_init();
    ZazE_CD_SetImagePath(discs.image(1).c_str(), 0, 0);
    ASSERT_EQ(CdInit(), 1);
    load_pictures();

    g_capture = files + "/disc_change.bmp";
    g_frame = g_wanted_frames = g_inserted = g_swapped_at = g_saved = 0;
    ZazE_SetFrameHook(frame_hook);
    game_var<s16>(VAR_g_current_site) = 1;
    game_var<s16>(VAR_g_cd_watch_inited) = 0;
    disc_change_request(1);
    ZazE_SetFrameHook(nullptr);

    // It drew until the swap, then while the lid was open, and ended on disc 2.
    EXPECT_EQ(g_swapped_at, kSwapDelay + 1);
    EXPECT_GT(g_frame, g_swapped_at) << "drawn while the lid was open";
    EXPECT_GE(SDL_GetTicks() - g_swap_ticks, 690u) << "it waited for the lid to close";
    EXPECT_EQ(cd_detect_disc(), 1);
    EXPECT_EQ(std::memcmp(game_ptr<u8>(VAR_g_disc_file_table), game_ptr<u8>(VAR_g_disc2_file_table), 800), 0);

    ASSERT_EQ(g_saved, 1);
    Picture shot(g_capture);
    ASSERT_NE(shot.surface, nullptr);
    const fs::path artifacts = fs::path(std::getenv("VORL_BUILD_DIR")) / "artifacts";
    fs::create_directories(artifacts);
    EXPECT_EQ(std::system(("convert '" + g_capture + "' '" + (artifacts / "disc_change.png").string() + "'").c_str()),
              0);

    // A white screen; reason 1 shows picture 1 (not 0), picture 2, 3, 5 for disc 2, and 9.
    EXPECT_EQ(shot.at(300, 100), kWhite) << "white where nothing is drawn";
    struct Shown {
        int picture;
        bool shown;
    } pictures[] = {{0, false}, {1, true},  {2, true},  {3, true},  {4, false},
                    {5, true},  {6, false}, {7, false}, {8, false}, {9, true}};
    for (const Shown& p : pictures) {
        const int x = 8 + 40 * (p.picture % 8) + 16, y = (p.picture < 8 ? 8 : 200) + 8;
        const u32 c = shot.at(x, y);
        EXPECT_EQ(c != kWhite, p.shown) << "picture " << p.picture << " colour " << std::hex << c;
    }
    // The strips' ink darkens the white (subtracted), their gaps stay white.
    int dark = 0;
    for (int x = 16; x < 304; x++)
        dark += (shot.at(x, 48 + 2) & 0xFF) < 0xF0;
    EXPECT_GT(dark, 100) << "ink of the first strips";
    close_console_window(dir);
}

} // namespace
