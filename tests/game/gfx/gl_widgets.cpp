// The font, the text window and the menu grid on a real window with the OpenGL renderer
// (Xvfb, or SDL's offscreen driver without X), over the synthetic discs: the window idle
// with its four boxes on the left of the screen, and the opened menu grid. Each picture
// is kept as a PNG in the build folder's "artifacts".
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <set>
#include <string>

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/gs/gs.h"
#include "game/gfx/menu_grid.h"
#include "game/gfx/gfx_states.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/screen_fixture.h"
#include "tests/game/screen_picture.h"
#include "tests/support/console_buffer.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

// Runs during static initialisation, so the variable is in the environment before a test body
// starts; the test asserts that setenv succeeded.
const bool kSiteVblanks = setenv("VORL_SITE_VBLANKS", "1", 1) == 0;

const ScreenDisc& disc()
{
    // Built on the first call and shared by later ones, so a build failure stays readable in its
    // error field, which the test checks before using the disc.
    static ScreenDisc d({"disc_files", "text_window", "menu_grid"});
    return d;
}

// An array rather than a literal gives a writable char pointer with static storage, valid for as
// long as g_lz_magic[0] holds it.
char g_magic[] = "napk";

struct Picture : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    // Pixels of the 320 x 240 screen's rectangle that are not black.
    int lit(int x0, int y0, int w, int h) const
    {
        int n = 0;
        // This overload hides the inherited lit, so the per-pixel call has to name the base class.
        // The right and bottom edges are excluded.
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += ScreenPicture::lit(x, y, 24);
        return n;
    }
    // Distinct colours in the rectangle.
    size_t colours(int x0, int y0, int w, int h) const
    {
        std::set<uint32_t> seen;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                seen.insert(colour(x, y));
        return seen.size();
    }
};

class Widgets : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = open_console_window(640, 480, "widgets");
        // With no window the suite still starts, and the test's own assertion reports the failure.
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite() { close_console_window(dir_); }
    static std::string dir_;

    // Draws `frames` frames with `draw`, then keeps the last one presented as name.png.
    template <typename Draw> std::string capture(const char* name, int frames, Draw draw)
    {
        // VORL_BUILD_DIR must be set, since a path can't be built from a null pointer; the test
        // asserts this before the first capture.
        const fs::path artifacts = fs::path(std::getenv("VORL_BUILD_DIR")) / "artifacts";
        fs::create_directories(artifacts);
        const std::string bmp = (fs::path(dir_) / (std::string(name) + ".bmp")).string();
        for (int f = 0; f < frames; f++) {
            gfx_frame_begin();
            draw();
            gfx_frame_end();
        }
        // The frame drawn last is presented at the end of the next one, so the capture is armed
        // only now and an extra frame without draw() brings it out.
        g_frame_capture = FrameCapture {bmp};
        gfx_frame_begin();
        gfx_frame_end();
        EXPECT_EQ(g_frame_capture.saved, 1);
        const std::string png = (artifacts / (std::string("widgets_") + name + ".png")).string();
        EXPECT_EQ(std::system(("convert '" + bmp + "' '" + png + "'").c_str()), 0);
        return bmp;
    }
};
std::string Widgets::dir_;

TEST_F(Widgets, TextWindowAndMenuGridAppear)
{
    ASSERT_TRUE(kSiteVblanks);
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    ASSERT_NE(std::getenv("VORL_BUILD_DIR"), nullptr);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    ASSERT_TRUE(disc().error.empty()) << disc().error;
    init_game_heap();
    load_values(disc());
    g_lz_magic[0] = g_magic;
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    ZazE_SetFrameHook(capture_next_frame);
    gfx_init();
    insert(disc());
    {
        // The empty override lasts only for this block, covering the window setup and texture
        // load. The unary plus turns the lambda into a function pointer, which the constructor's
        // F* needs for deduction.
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32) {});
        text_window_init(68, 49);
        menu_load_texture();
    }
    // Taken after the window and menu texture are loaded, so the final comparison covers only what
    // is allocated from here on.
    const s32 free_at_start = heap_get_free();

    std::strcpy(game_ptr<char>(VAR_g_text_window_message), "Quorvane");
    text_window_build_message();
    static char lines[4][16] = {"north gate", "dawn", "level 2", "seen"};
    for (int k = 0; k < 4; k++) {
        std::strcpy(game_ptr<char>(VAR_g_text_window_labels) + 18 * k, lines[k]);
        // Labels 0 and 1 go to (384, 480) and (384, 496), labels 2 and 3 to (448, 480) and (448,
        // 496).
        font_render_string(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(lines[k]), k < 2 ? 384 : 448,
                           (k & 1) ? 496 : 480, 1, 1);
    }
    game_var<s16>(VAR_g_text_window_show_options) = 1;
    game_var<s16>(VAR_g_site_cursor_row) = 1;
    Picture window(capture("text_window", 2, [] { text_window_run(0); }));
    ASSERT_NE(window.surface, nullptr);
    const int w = game_var<s16>(VAR_g_text_window_text_width);
    EXPECT_GT(window.lit(68, 49, w, 24), w * 24 / 2) << "the title's letters";
    EXPECT_GE(window.colours(68, 49, w, 24), 8u) << "drawn from the font's many colours";
    EXPECT_GT(window.lit(188, 49 + 22, 60, 8), 60) << "the first box's text";
    EXPECT_EQ(window.lit(0, 200, 60, 40), 0) << "nothing where nothing was drawn";

    int calls = 0;
    // capture's extra frame doesn't call draw, so menu_open runs exactly 99 times; 98 zero results
    // leave one call that returned something else.
    Picture menu(capture("menu_grid", 99, [&calls] { calls += menu_open() == 0; }));
    ASSERT_NE(menu.surface, nullptr);
    EXPECT_EQ(calls, 98) << "the 99th call opened it";
    EXPECT_EQ(menu.lit(0, 0, 40, 180), 0) << "the grid stays in the middle, the backdrop below it";
    EXPECT_GT(menu.lit(248, 84, 40, 24), 300) << "row 2's letters past the grid's edge";
    game_var<s16>(VAR_g_menu_state) = kMenuRows;
    // Reusing the name replaces the earlier menu_grid PNG with this one.
    Picture grid(capture("menu_grid", 1, [] { menu_draw(); }));
    ASSERT_NE(grid.surface, nullptr);
    // Opposite corners and centre of a 7 by 7 grid with a pitch of 24: cell 0 is at (80, 24), cell
    // 24 at (152, 96) and cell 48 at (224, 168).
    for (int n : {0, 24, 48})
        EXPECT_GT(grid.lit(152 + 24 * (n % 7 - 3), 96 + 24 * (n / 7 - 3), 16, 16), 64) << "cell " << n;
    int closed = 0;
    // The limit of 40 frames makes a menu that never closes fail the check below instead of
    // hanging the test.
    for (int f = 0; f < 40 && closed == 0; f++) {
        gfx_frame_begin();
        closed = menu_close();
        gfx_frame_end();
    }
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(heap_get_free(), free_at_start);
    g_lz_magic[0] = nullptr;
}

} // namespace
