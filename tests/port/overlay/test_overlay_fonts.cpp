// Pack fonts in the interface's atlas: the rasteriser's glyphs are copied into rectangles
// of their own at every build, where the font's glyphs find them, and however many fonts
// a run tries, their pixels stay within a bound that keeps the atlas a texture any driver
// takes. The fonts stay for the life of the process, so the test runs in a fresh one.
#include "port/overlay/fontchild/font_child.h"
#include "port/overlay/fontchild/font_wire.h"
#include "port/overlay/overlay_state.h"

#include "tests/base/fresh_process.h"

#include "imgui.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string said;

// The atlas's coverage under the glyph's texture rectangle has ink.
int ink(const ImFontAtlas& atlas, const ImFontGlyph& g)
{
    int count = 0;
    for (int y = int(g.V0 * float(atlas.TexHeight)); y < int(g.V1 * float(atlas.TexHeight)); ++y)
        for (int x = int(g.U0 * float(atlas.TexWidth)); x < int(g.U1 * float(atlas.TexWidth)); ++x)
            count += atlas.TexPixelsAlpha8[size_t(y) * size_t(atlas.TexWidth) + size_t(x)] > 128;
    return count;
}

TEST(OverlayFonts, PackFontsJoinTheAtlasUpToItsBound)
{
    in_fresh_process([] {
        font_child_use(VORL_FONT_RASTERIZER);
        ImFontAtlas atlas;
        atlas.AddFontDefault();
        const char* fonts[] = {"DejaVuSans", "DejaVuSerif", "DejaVuSansMono", "DejaVuSans-Bold", "DejaVuSerif-Bold"};
        int loaded = 0;
        for (const char* name : fonts) {
            SCOPED_TRACE(name);
            const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + name + ".ttf";
            testing::internal::CaptureStderr();
            ImFont* font = overlay_font_load(&atlas, path.c_str(), 128.0f);
            said = testing::internal::GetCapturedStderr();
            if (!font) {
                EXPECT_NE(said.find("the fonts loaded in this run fill the overlay's atlas"), std::string::npos)
                    << said;
                break;
            }
            ++loaded;
            EXPECT_FLOAT_EQ(font->FontSize, 128.0f);
            EXPECT_EQ(font->ContainerAtlas, &atlas);
            const ImFontGlyph* a = font->FindGlyphNoFallback('A');
            ASSERT_NE(a, nullptr);
            EXPECT_GT(a->X1 - a->X0, 60.0f);
            EXPECT_GT(ink(atlas, *a), 1500) << "the A's pixels are where the glyph takes them from";
            const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
            ASSERT_NE(space, nullptr);
            EXPECT_FALSE(space->Visible);
        }
        // Each takes about 0.85 million of the 3 million pixels at this size.
        EXPECT_EQ(loaded, 3);
        EXPECT_EQ(atlas.TexWidth, 2048);
        EXPECT_LE(atlas.TexHeight, 2048);
        // The built-in font is rebuilt with the atlas and still draws.
        const ImFontGlyph* builtin = atlas.Fonts[0]->FindGlyphNoFallback('A');
        ASSERT_NE(builtin, nullptr);
        EXPECT_GT(ink(atlas, *builtin), 10);
    });
}

// A font larger than the rasteriser takes is refused with a line that says why, never
// sent; one that is missing says nothing.
TEST(OverlayFonts, AFontTooLargeIsRefusedWithALine)
{
    in_fresh_process([] {
        const std::string folder = testing::TempDir() + "/large-font-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/font.ttf";
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", path);
        std::filesystem::resize_file(path, kFontWireMaxBytes + 1);
        ImFontAtlas atlas;
        atlas.AddFontDefault();
        testing::internal::CaptureStderr();
        EXPECT_EQ(overlay_font_load(&atlas, path.c_str(), 32.0f), nullptr);
        EXPECT_EQ(overlay_font_load(&atlas, (folder + "/missing.ttf").c_str(), 32.0f), nullptr);
        said = testing::internal::GetCapturedStderr();
        const std::string line =
            "subtitles: the font " + path + " is refused, the built-in font is used: it is larger than 64 MiB\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find("missing.ttf"), std::string::npos) << said;
        EXPECT_EQ(overlay_font_builds(), 0);
        std::filesystem::remove_all(folder);
    });
}

} // namespace
