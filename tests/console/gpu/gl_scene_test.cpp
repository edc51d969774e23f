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
    // Something of every part of the screen was drawn: no quarter is left black.
    for (int q = 0; q < 4; q++) {
        int lit = 0;
        for (int y = (q / 2) * 240; y < (q / 2 + 1) * 240; y++)
            for (int x = (q % 2) * 320; x < (q % 2 + 1) * 320; x++) {
                Rgb c = p.at(x, y);
                lit += c.r + c.g + c.b > 0;
            }
        EXPECT_GT(lit, 320 * 240 / 2) << "quarter " << q;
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
