// In-between images on a real window (Xvfb, or SDL's offscreen driver without X): a tile
// drawn at x 100 in one frame and 110 in the next shows at 105 in the image presented
// while VSync(2) waits, read back from the window; with smooth motion off no image comes.
// The draw hook runs over every picture, aimed at the window whatever the picture was
// drawn in.
#include "console/core/core.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"
#include "console/smooth/smooth.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/console/smooth/gl_window.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kRow = 60;

// Left edge of the red tile in the window's back buffer at row kRow, -1 when none.
int red_edge(void)
{
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(ZazE_GetWindow(), &w, &h);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, h - 1 - kRow, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    for (int x = 0; x < w; x++)
        if (row[x * 4] > 200 && row[x * 4 + 2] < 50)
            return x;
    return -1;
}

std::vector<int> g_between; // edge in every in-between image
std::vector<int> g_frames; // edge in every regular frame
int g_aimed_elsewhere; // pictures whose hook found GL aimed elsewhere than the whole window

// Whatever target the picture was drawn in, the hook draws into the window over all of it.
bool aimed_at_window(void)
{
    GLint framebuffer = -1, viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(ZazE_GetWindow(), &w, &h);
    return framebuffer == 0 && viewport[0] == 0 && viewport[1] == 0 && viewport[2] == w && viewport[3] == h &&
        !glIsEnabled(GL_SCISSOR_TEST);
}

void draw_hook(int in_between)
{
    g_aimed_elsewhere += aimed_at_window() ? 0 : 1;
    (in_between ? g_between : g_frames).push_back(red_edge());
}

class GlSmooth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = smooth_open_window(320, 240, 1);
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite() { smooth_close_window(dir_); }
    static std::string dir_;
    void SetUp() override
    {
        ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
        ZazE_SetDrawHook(draw_hook);
        smooth_clock_begin();
        g_between.clear();
        g_frames.clear();
        g_aimed_elsewhere = 0;
    }
    void TearDown() override
    {
        ZazE_SetDrawHook(nullptr);
        vorl_smooth_set_enabled(0);
        smooth_clock_end();
    }
};

std::string GlSmooth::dir_;

TEST_F(GlSmooth, InBetweenImageShowsTheTileHalfWay)
{
    vorl_smooth_set_enabled(1);
    smooth_two_frames();
    ASSERT_EQ(g_between.size(), 1u);
    EXPECT_EQ(g_between[0], 105);
    EXPECT_EQ(g_aimed_elsewhere, 0) << "the draw hook runs in the window's own framebuffer and viewport";
    EXPECT_EQ(g_frames, (std::vector<int> {100, 110}));
}

TEST_F(GlSmooth, NoImageWithSmoothMotionOff)
{
    vorl_smooth_set_enabled(0);
    smooth_two_frames();
    EXPECT_TRUE(g_between.empty());
    EXPECT_EQ(g_frames, (std::vector<int> {100, 110}));
}

} // namespace
