// The open F1 menu over smooth motion on a real game window (Xvfb and Mesa): every picture
// the window shows, the frames' and the in-between images', carries the menu once, where
// it belongs, and nothing of it anywhere else. The pictures are saved as BMPs to look at.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "console/smooth/smooth.h"
#include "port/program/hooks.h"
#include "port/settings/settings.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/console/smooth/gl_window.h"
#include "tests/port/overlay/overlay_test_util.h"

#include "imgui.h"
#include "imgui_internal.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 400;

// One presented picture as the window shows it, rows top-down, and where the menu was.
struct Picture {
    bool in_between = false;
    std::vector<uint8_t> rgba;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool menu_shown = false;

    // The game draws black and pure red alone; all of the menu has green or blue in it.
    bool menu_pixel(int x, int y) const
    {
        const uint8_t* p = &rgba[(size_t(y) * kW + x) * 4];
        return p[1] > 0 || p[2] > 0;
    }
    bool in_menu(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

std::vector<Picture> g_pictures;

void take_picture(int in_between)
{
    Picture p;
    p.in_between = in_between != 0;
    std::vector<uint8_t> rows(size_t(kW) * kH * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    p.rgba.resize(rows.size());
    for (int y = 0; y < kH; ++y)
        std::copy_n(&rows[size_t(kH - 1 - y) * kW * 4], size_t(kW) * 4, &p.rgba[size_t(y) * kW * 4]);
    if (overlay.context)
        ImGui::SetCurrentContext(overlay.context);
    if (const ImGuiWindow* menu = ImGui::FindWindowByName(kMenuTitle)) {
        p.menu_shown = menu->Active;
        p.x0 = int(menu->Pos.x);
        p.y0 = int(menu->Pos.y);
        p.x1 = int(menu->Pos.x + menu->Size.x);
        p.y1 = int(menu->Pos.y + menu->Size.y);
    }
    g_pictures.push_back(std::move(p));
}

// The program's own draw hook, then a look at what it left in the window.
void draw_and_look(int in_between)
{
    draw_hook(in_between);
    take_picture(in_between);
}

void save_bmp(const Picture& p, const std::string& path)
{
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(p.rgba.data()), kW, kH, 32, kW * 4,
                                                        SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        SDL_SaveBMP(s, path.c_str());
        SDL_FreeSurface(s);
    }
}

class MenuOverSmoothMotion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        overlay_test::data_folder();
        dir_ = smooth_open_window(kW, kH, 1);
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite() { smooth_close_window(dir_); }
    void SetUp() override
    {
        ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
        overlay_reset();
        settings_defaults(&settings_);
        overlay_attach(&settings_, nullptr);
        ZazE_SetDrawHook(draw_and_look);
        smooth_clock_begin();
        g_pictures.clear();
    }
    void TearDown() override
    {
        menu_set_open(false);
        ZazE_SetDrawHook(nullptr);
        vorl_smooth_set_enabled(0);
        smooth_clock_end();
    }
    static std::string dir_;
    Settings settings_ {};
};

std::string MenuOverSmoothMotion::dir_;

TEST_F(MenuOverSmoothMotion, EveryPictureCarriesTheMenuOnceWhereItBelongs)
{
    vorl_smooth_set_enabled(1);
    menu_set_open(true);
    // The menu's first picture lays it out; from the next on it stands where it stays.
    for (int i = 0; i < 3; ++i)
        smooth_two_frames();
    int in_between = 0;
    for (size_t i = 1; i < g_pictures.size(); ++i) {
        const Picture& p = g_pictures[i];
        SCOPED_TRACE("picture " + std::to_string(i) + (p.in_between ? " (in between)" : " (a frame)"));
        in_between += p.in_between ? 1 : 0;
        const std::string shot = overlay_test::data_folder() + "/picture" + std::to_string(i) + ".bmp";
        save_bmp(p, shot);
        ASSERT_TRUE(p.menu_shown);
        ASSERT_TRUE(p.x1 - p.x0 > 100 && p.y1 - p.y0 > 100) << shot;
        int inside = 0, outside = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (!p.menu_pixel(x, y))
                    continue;
                (p.in_menu(x, y) ? inside : outside) += 1;
            }
        const int area = (p.x1 - p.x0) * (p.y1 - p.y0);
        EXPECT_GE(inside, area * 95 / 100) << "the menu is not drawn over this picture: " << shot;
        EXPECT_EQ(outside, 0) << "something of the menu drawn outside it: " << shot;
    }
    EXPECT_GE(in_between, 2) << "smooth motion presented no in-between images";
}

} // namespace
