// In-between images on a real window (Xvfb, or SDL's offscreen driver without X): a tile
// drawn at x 100 in one frame and 110 in the next shows at 105 in the image presented
// while VSync(2) waits, read back from the window; with smooth motion off no image comes.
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

void draw_hook(void) { g_between.push_back(red_edge()); }
void frame_hook(void) { g_frames.push_back(red_edge()); }

// A red 20 x 40 tile at (x, 40) on a black background, in one packet.
struct Tile {
    std::vector<uint32_t> words = std::vector<uint32_t>(16);
    HostTag* build(int x)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
        setlen(p, 3);
        setword(p, 0, 0x60u << 24 | 255u);
        setword(p, 1, static_cast<uint32_t>(x) | 40u << 16);
        setword(p, 2, 20u | 40u << 16);
        termPrim(p);
        return reinterpret_cast<HostTag*>(p);
    }
};

// The blanks come from a clock that moves only while VSync waits, one blank at most a wait,
// so the blank between the two frames is always seen, however long a draw takes.
constexpr uint64_t kFrequency = 1000000;
uint64_t g_now;

uint64_t fake_now(void) { return g_now; }
uint64_t fake_frequency(void) { return kFrequency; }
void fake_sleep(uint32_t ms)
{
    g_now += (ms == 0 ? 1 : ms) * kFrequency / 1000;
    ZazE_Sys_IntrPass();
}
const ZazE_SysClock kFakeClock = {fake_now, fake_frequency, fake_sleep, nullptr};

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
        ZazE_SetFrameHook(frame_hook);
        ZazE_Sys_FinaliseCore();
        g_now = 0;
        ZazE_Sys_SetClock(&kFakeClock);
        ZazE_Sys_IntrBegin();
        g_between.clear();
        g_frames.clear();
    }
    void TearDown() override
    {
        ZazE_SetDrawHook(nullptr);
        ZazE_SetFrameHook(nullptr);
        vorl_smooth_set_enabled(0);
        ZazE_Sys_SetClock(nullptr);
        ZazE_Sys_InitialiseCore();
    }
    // Frame at 100, then the frame at 110 drawn and waited for with VSync(2) before its
    // scene ends, as the game's frame does.
    void two_frames(void)
    {
        static Tile tile;
        DrawOTag(tile.build(100));
        DrawSync(0);
        ResetGraph(1);
        VSync(0);
        DrawOTag(tile.build(110));
        DrawSync(0);
        VSync(2);
        ResetGraph(1);
    }
};

std::string GlSmooth::dir_;

TEST_F(GlSmooth, InBetweenImageShowsTheTileHalfWay)
{
    vorl_smooth_set_enabled(1);
    two_frames();
    ASSERT_EQ(g_between.size(), 1u);
    EXPECT_EQ(g_between[0], 105);
    EXPECT_EQ(g_frames, (std::vector<int> {100, 110}));
}

TEST_F(GlSmooth, NoImageWithSmoothMotionOff)
{
    vorl_smooth_set_enabled(0);
    two_frames();
    EXPECT_TRUE(g_between.empty());
    EXPECT_EQ(g_frames, (std::vector<int> {100, 110}));
}

} // namespace
