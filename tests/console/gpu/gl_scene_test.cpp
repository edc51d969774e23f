// Draws the scene of every primitive kind and keeps it as a picture in the build folder
// for a person to look at.
#include "gl_harness.h"
#include "gl_scene.h"

#include "console/gpu/renderer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef GL_SUITE
#define GL_SUITE GlScene
#endif

TEST(GL_SUITE, EveryPrimitiveKindIsDrawnAndSaved)
{
    std::string why;
    ASSERT_TRUE(gl_start(2, &why)) << why;
    gl_reset();
    gl_scene_prepare();
    gl_scene_draw(0);
    GrCounters before = GR_Counters();
    gl_end_scene();
    Picture p = gl_read_target();
    ASSERT_EQ(p.w, 640);
    ASSERT_EQ(p.h, 480);
    // Chosen pixels of each kind of primitive against the values their formulas give, at
    // the middle of the scaled console pixel: within one 5-bit step, dithered ones within
    // a little more.
    struct Probe {
        const char* what;
        int x, y;
        Rgb want;
        int tolerance;
    };
    // The background's Gouraud quad is drawn as triangles (0, 1, 2) and (1, 2, 3).
    auto background = [](int x, int y) {
        const double u = x / 320.0, v = y / 240.0;
        const double c[4][3] = {{20, 20, 60}, {20, 60, 20}, {60, 20, 20}, {20, 20, 20}};
        double w[4] = {1 - u - v, u, v, 0};
        if (u + v > 1)
            w[0] = 0, w[1] = 1 - v, w[2] = 1 - u, w[3] = u + v - 1;
        Rgb out {};
        int* ch[3] = {&out.r, &out.g, &out.b};
        for (int k = 0; k < 3; k++)
            *ch[k] = int(w[0] * c[0][k] + w[1] * c[1][k] + w[2] * c[2][k] + w[3] * c[3][k] + 0.5);
        return out;
    };
    const Probe probes[] = {
        {"background near its lower left", 5, 235, background(5, 235), 12},
        {"background near its right", 315, 100, background(315, 100), 12},
        {"flat triangle", 20, 20, {248, 64, 0}, 8},
        {"flat quad", 90, 30, {0, 128, 248}, 8},
        // Corners red, green, blue: at (140, 20) the weights are 0.6, 0.2, 0.2.
        {"Gouraud triangle", 140, 20, {153, 51, 51}, 12},
        {"tile", 130, 170, {0, 200, 96}, 8},
        // The raw 16-bit sprite shows texel (10, 10): red u / 2, green v / 2, blue 31 - u / 2.
        {"16-bit sprite", 200, 170, {40, 40, 208}, 8},
    };
    for (const Probe& pr : probes) {
        const Rgb got = p.at(2 * pr.x + 1, 2 * pr.y + 1);
        EXPECT_NEAR(got.r, pr.want.r, pr.tolerance) << pr.what;
        EXPECT_NEAR(got.g, pr.want.g, pr.tolerance) << pr.what;
        EXPECT_NEAR(got.b, pr.want.b, pr.tolerance) << pr.what;
    }
    EXPECT_GT(before.draws, 0);

    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(p.rgba.data(), p.w, p.h, 32, 4 * p.w, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(s, nullptr);
    const char* dir = getenv("VORL_BUILD_DIR");
    std::string path = std::string(dir ? dir : ".") + "/gpu_scene_" +
        ::testing::UnitTest::GetInstance()->current_test_suite()->name() + ".bmp";
    EXPECT_EQ(SDL_SaveBMP(s, path.c_str()), 0) << SDL_GetError();
    SDL_FreeSurface(s);
    gl_stop();
}
