// Where the subtitle box goes, for lines of every length grown one narrow character at a
// time, in the default font and a proportional one, over windows of several shapes: centred
// at the bottom while no text window shows; off the text window while one does, as a short
// box (never a tall narrow column) inside the picture.
#include "port/overlay/overlay_state.h"

#include "tests/port/overlay/overlay_test_util.h"

#include "imgui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

struct Viewport {
    float x, y, w, h;
};

// The game's text windows on its 320 x 240 screen: the media player's prompts at the bottom
// left, and a node's name on the site's right half.
struct GameBox {
    const char* name;
    int x0, y0, x1, y1;
};
constexpr GameBox kTextWindows[] = {
    {"exit prompt", 52, 205, 108, 229}, {"play prompt", 52, 175, 108, 199}, {"a title on the right", 200, 190, 300, 214}};

GameBox g_shown {};
bool fake_window(int* x0, int* y0, int* x1, int* y1)
{
    *x0 = g_shown.x0;
    *y0 = g_shown.y0;
    *x1 = g_shown.x1;
    *y1 = g_shown.y1;
    return true;
}
bool no_window(int*, int*, int*, int*) { return false; }

bool overlap(const OverlayRect& a, const OverlayRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

class SubtitleLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        proportional = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 48.0f);
        ASSERT_NE(proportional, nullptr) << "fonts-dejavu-core provides the font";
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override
    {
        overlay_set_text_window_query(nullptr);
        ImGui::DestroyContext(ctx);
    }

    ImGuiContext* ctx = nullptr;
    ImFont* proportional = nullptr;
};

TEST_F(SubtitleLayoutTest, CentredWithoutATextWindowAndOffItWithOne)
{
    const Viewport viewports[] = {{0, 0, 960, 720}, {0, 0, 640, 480}, {0, 0, 1280, 720}, {10, 20, 1280, 1024}};
    // Narrow characters in words, and one unbroken run of them.
    const std::string words = "il li. lil, i l ill il. ";
    std::string grown;
    while (grown.size() < 420)
        grown += words;
    const std::string grown_words = grown;
    const std::string runs(300, 'i');
    ImFont* fonts[] = {ImGui::GetIO().Fonts->Fonts[0], proportional};
    for (ImFont* font : fonts)
        for (const Viewport& v : viewports)
            for (const std::string* source : {&grown_words, &runs})
                for (size_t n = 1; n <= source->size(); ++n) {
                    SCOPED_TRACE(testing::Message() << (font == proportional ? "DejaVu" : "default") << " font, "
                                                    << v.w << "x" << v.h << ", " << n << " characters");
                    const std::string line = source->substr(0, n);
                    std::string text = line;
                    const SubtitleLayout centred = subtitle_layout(font, v.x, v.y, v.w, v.h, text.data(), nullptr);
                    const float S = v.h / 18.0f;
                    const float middle = (centred.box.x0 + centred.box.x1) / 2;
                    ASSERT_NEAR(middle, v.x + v.w / 2, 0.01f) << "centred";
                    ASSERT_NEAR(centred.box.y1, v.y + 0.975f * v.h + 0.15f * S, 0.01f) << "at the bottom";
                    ASSERT_GE(centred.box.x0, v.x);
                    ASSERT_LE(centred.box.x1, v.x + v.w);
                    // The game's answer counts only while it says a window is shown.
                    overlay_set_text_window_query(no_window);
                    OverlayRect none {};
                    ASSERT_FALSE(subtitle_text_window(v.x, v.y, v.w, v.h, &none));
                    for (const GameBox& game : kTextWindows) {
                        SCOPED_TRACE(game.name);
                        g_shown = game;
                        overlay_set_text_window_query(fake_window);
                        OverlayRect window {};
                        ASSERT_TRUE(subtitle_text_window(v.x, v.y, v.w, v.h, &window));
                        std::string again = line;
                        const SubtitleLayout kept = subtitle_layout(font, v.x, v.y, v.w, v.h, again.data(), &window);
                        // A margin clear of it, as the box's text has inside the box (to a
                        // hundredth of a pixel).
                        const float m = 0.3f * S - 0.01f;
                        const OverlayRect around {window.x0 - m, window.y0 - m, window.x1 + m, window.y1 + m};
                        // Only a text taller than half the picture (longer than any subtitle)
                        // may find no place off it.
                        if (centred.box.y1 - centred.box.y0 <= v.h / 2) {
                            ASSERT_FALSE(overlap(kept.box, around))
                                << "box " << kept.box.x0 << "," << kept.box.y0 << " to " << kept.box.x1 << ","
                                << kept.box.y1 << "; window " << window.x0 << "," << window.y0 << " to "
                                << window.x1 << "," << window.y1;
                        }
                        ASSERT_GE(kept.box.x0, v.x);
                        ASSERT_LE(kept.box.x1, v.x + v.w);
                        ASSERT_GE(kept.box.y0, v.y);
                        // A short box stays short; a long text's box grows by a few rows at
                        // most (never a tall narrow column).
                        if (centred.rows.size() <= 3) {
                            ASSERT_LE(kept.rows.size(), 3u);
                        } else {
                            ASSERT_LE(kept.rows.size() * 2, centred.rows.size() * 3);
                        }
                        for (const SubtitleRow& row : kept.rows)
                            ASSERT_LE(row.width, kept.box.x1 - kept.box.x0 - 0.6f * S + 0.01f);
                        if (!overlap(centred.box, around)) {
                            ASSERT_EQ(kept.box.x0, centred.box.x0) << "moved only when it would cover the window";
                            ASSERT_EQ(kept.box.y0, centred.box.y0);
                        }
                    }
                }
}

// The text window's place on the screen follows the game's 4:3 picture in the window:
// letterboxed and pillarboxed alike.
TEST_F(SubtitleLayoutTest, TheTextWindowIsPlacedOnThePicture)
{
    g_shown = {"", 40, 200, 120, 224};
    overlay_set_text_window_query(fake_window);
    const struct {
        Viewport v;
        OverlayRect expected;
    } cases[] = {
        {{0, 0, 960, 720}, {120, 600, 360, 672}},
        {{0, 0, 1280, 720}, {160 + 120, 600, 160 + 360, 672}},
        {{0, 0, 640, 640}, {80, 80 + 400, 240, 80 + 448}},
        {{5, 7, 320, 240}, {45, 207, 125, 231}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.w);
        OverlayRect r {};
        ASSERT_TRUE(subtitle_text_window(c.v.x, c.v.y, c.v.w, c.v.h, &r));
        EXPECT_FLOAT_EQ(r.x0, c.expected.x0);
        EXPECT_FLOAT_EQ(r.y0, c.expected.y0);
        EXPECT_FLOAT_EQ(r.x1, c.expected.x1);
        EXPECT_FLOAT_EQ(r.y1, c.expected.y1);
    }
}

} // namespace
