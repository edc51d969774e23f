// A scene of the game's graphics core on a real window with the OpenGL renderer (Xvfb, or
// SDL's offscreen driver without X): three lit cubes of the game's model list hung from
// one root and a textured 2D tile, framed by each of the three camera presets with its
// light preset. Each view's picture is kept as a PNG in the build folder's "artifacts".
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/gfx/gfx_test_models.h"
#include "tests/game/picture_bytes.h"
#include "tests/game/screen_picture.h"
#include "tests/support/console_buffer.h"

namespace fs = std::filesystem;

namespace {

// Two vertical blanks a site frame: read once, by the first frame's end.
const bool kSiteVblanks = setenv("VORL_SITE_VBLANKS", "2", 1) == 0;

constexpr u32 kCubeAt[3] = {0x80120000, 0x80121000, 0x80122000};
constexpr int kCubeX[3] = {-450, 0, 450};
const u32 kCubeColour[3] = {rgb(230, 40, 40), rgb(40, 230, 40), rgb(40, 40, 230)};

GsRVIEW2 view_from(int x, int y, int z) { return GsRVIEW2 {x, y, z, 0, 0, 0, 0, nullptr}; }

void set_presets()
{
    g_view_preset_map = view_from(0, -700, -1800);
    g_view_preset_menu = view_from(800, -300, -1500);
    g_view_preset_intro = view_from(-300, -1600, -900);
    // White light along the view, and two side lights; the alternative set is warm.
    GsF_LIGHT* normal = game_ptr<GsF_LIGHT>(VAR_g_light_preset_default);
    GsF_LIGHT* warm = game_ptr<GsF_LIGHT>(VAR_g_light_preset_alt);
    const GsF_LIGHT dirs[3] = {{200, 700, 1000, 0, 0, 0}, {-1000, 300, 0, 0, 0, 0}, {1000, 300, 0, 0, 0, 0}};
    for (int k = 0; k < 3; k++) {
        normal[k] = dirs[k];
        normal[k].r = normal[k].g = normal[k].b = k == 0 ? 255 : 140;
        warm[k] = dirs[k];
        warm[k].r = 255;
        warm[k].g = k == 0 ? 200 : 120;
        warm[k].b = k == 0 ? 150 : 60;
    }
}

// A 16-bit 32 x 32 picture at (640, 0): yellow and purple squares of 8.
std::vector<u8> tile_picture()
{
    std::vector<u16> px;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            px.push_back(((x / 8 + y / 8) & 1) ? u16(31 | 31 << 5) : u16(20 | 31 << 10));
    return picture_bytes::tim(2, 0, 0, {}, 640, 0, 32, 32, px);
}

GsSPRITE tile_sprite()
{
    GsSPRITE s {};
    s.attribute = 2u << 24; // 16-bit texels
    s.x = 16;
    s.y = 16;
    s.w = s.h = 32;
    s.tpage = GetTPage(2, 0, 640, 0);
    s.r = s.g = s.b = 128;
    return s;
}

struct Rgb {
    int r, g, b;
};

struct Pixels : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    // The picture's pixel under screen point (x, y) of the 320 x 240 screen.
    Rgb at_screen(int x, int y) const
    {
        const u8* p = pixel(x, y);
        return {p[0], p[1], p[2]};
    }
};

class GfxScene : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = open_console_window(640, 480, "gfxscene");
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite() { close_console_window(dir_); }
    static std::string dir_;
};
std::string GfxScene::dir_;

struct View {
    s32 view;
    const char* name;
    ScreenPoint origins[3]; // of the cubes, in the frame captured
};

TEST_F(GfxScene, CamerasFrameTheModelsAndThe2DTableLiesOverThem)
{
    ASSERT_TRUE(kSiteVblanks);
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    const char* build = std::getenv("VORL_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const fs::path artifacts = fs::path(build) / "artifacts";
    fs::create_directories(artifacts);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";

    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    ZazE_SetFrameHook(capture_next_frame);
    set_presets();
    gfx_init();
    std::vector<u8> picture = tile_picture();
    tim_upload(reinterpret_cast<u32*>(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).copy(picture)));

    GsCOORDINATE2 root;
    GsInitCoordinate2(nullptr, &root);
    GameModel* cubes = g_models;
    for (int i = 0; i < 3; i++) {
        cubes[i] = GameModel {};
        model_map_tmd(gfxtest::place_tmd(kCubeAt[i], gfxtest::cube_tmd(300, kCubeColour[i])), &cubes[i]);
        model_init_coord(&cubes[i]);
        model_link_objects(&cubes[i], &root);
        cubes[i].coord.coord.t[0] = kCubeX[i];
        cubes[i].rotation = {0, s16(300 * i), 0, 0};
    }
    EXPECT_EQ(cubes[2].id, 2);

    std::vector<View> views = {{3, "map", {}}, {2, "menu", {}}, {4, "intro", {}}};
    for (View& v : views) {
        SCOPED_TRACE(v.name);
        camera_set_view(v.view);
        light_apply_preset();
        const std::string bmp = (fs::path(dir_) / (std::string(v.name) + ".bmp")).string();
        g_frame_capture = FrameCapture {};
        for (int frame = 0; frame < 4; frame++) {
            gfx_frame_begin();
            const int index = game_var<s32>(VAR_g_frame_buffer_index);
            for (int i = 0; i < 3; i++) {
                cubes[i].rotation.vy = static_cast<s16>(cubes[i].rotation.vy + 40);
                model_update_matrix(&cubes[i]);
                model_sort(&cubes[i], *gfx_ot(index));
                model_project_origin(&cubes[i], &v.origins[i]);
            }
            GsSPRITE tile = tile_sprite();
            GsSortFastSprite(&tile, gfx_ot_2d(index), 0);
            gfx_frame_end();
        }
        // The frame sorted last is presented at the next frame's end: that one is kept.
        ScreenPoint last[3] = {v.origins[0], v.origins[1], v.origins[2]};
        g_frame_capture.path = bmp;
        gfx_frame_begin();
        gfx_frame_end();
        ASSERT_EQ(g_frame_capture.saved, 1);
        const std::string png = (artifacts / (std::string("gfx_scene_") + v.name + ".png")).string();
        EXPECT_EQ(std::system(("convert '" + bmp + "' '" + png + "'").c_str()), 0);

        Pixels pic(bmp);
        ASSERT_NE(pic.surface, nullptr) << SDL_GetError();
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(screen_point_outside(&last[i], -8)) << last[i].x << "," << last[i].y;
            const Rgb c = pic.at_screen(last[i].x, last[i].y);
            const int mine[3] = {c.r, c.g, c.b};
            const int other = std::max(mine[(i + 1) % 3], mine[(i + 2) % 3]);
            EXPECT_GT(mine[i], other + 30)
                << "the cube's own colour at its origin: " << c.r << "," << c.g << "," << c.b;
        }
        EXPECT_LT(last[0].x, last[1].x);
        EXPECT_LT(last[1].x, last[2].x);
        const Rgb purple = pic.at_screen(20, 20), yellow = pic.at_screen(28, 20), beside = pic.at_screen(52, 20);
        EXPECT_GT(yellow.r, 200);
        EXPECT_GT(yellow.g, 200);
        EXPECT_LT(yellow.b, 40);
        EXPECT_GT(purple.b, 200);
        EXPECT_LT(purple.g, 40);
        EXPECT_LT(beside.r + beside.g + beside.b, 30) << "black around the tile";
    }
    // Each preset frames the scene its own way; all look at the middle cube.
    for (int i : {0, 2}) {
        EXPECT_NE(views[0].origins[i].x * 1000 + views[0].origins[i].y,
                  views[1].origins[i].x * 1000 + views[1].origins[i].y);
        EXPECT_NE(views[0].origins[i].x * 1000 + views[0].origins[i].y,
                  views[2].origins[i].x * 1000 + views[2].origins[i].y);
    }
}

} // namespace
