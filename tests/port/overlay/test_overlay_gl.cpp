// The overlay on a real OpenGL 3.2 window (Xvfb and Mesa): subtitle, toast and the open
// menu where they belong in the read-back image, which is also saved as a BMP to look at;
// and subtitle fonts: a garbage or missing font.ttf leaves the default font without
// aborting, a good one is loaded once per path.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"
#include "port/overlay/fontchild/font_child.h"

#include "base/log.h"
#include "port/loader/exe_loader.h"
#include "port/settings/settings.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/overlay/fontchild/font_fixtures.h"
#include "tests/port/overlay/overlay_test_util.h"

#include "imgui.h"
#include "imgui_internal.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include "base/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr int kW = 960, kH = 720;

struct Pixel {
    int r, g, b;
};

class OverlayWindow : public ::testing::Test {
public:
    bool is_text(int x, int y) const
    {
        // The subtitle's warm white (245, 245, 235), as bright as the font's coverage makes
        // it; the menu's white and grey text have blue equal to red.
        const Pixel p = at(x, y);
        return p.r >= 200 && p.r <= 0xf5 && p.g == p.r && p.b < p.r && p.b >= p.r - 16;
    }

protected:
    static void SetUpTestSuite()
    {
        overlay_test::data_folder();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = overlay_test::gl_window("overlay", kW, kH, &gl);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        font_child_use(VORL_FONT_RASTERIZER);
    }

    void SetUp() override
    {
        overlay_reset();
        settings_defaults(&settings);
        overlay_attach(&settings, nullptr);
    }

    // One presented image: the game's picture (plain blue, with a grey rectangle where the
    // game's text window is said to be), the overlay, the read-back.
    void present()
    {
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (grey.x1 > grey.x0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(grey.x0, kH - grey.y1, grey.x1 - grey.x0, grey.y1 - grey.y0);
            glClearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        }
        overlay_draw();
        pixels.assign(size_t(kW) * kH * 4, 0);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        SDL_GL_SwapWindow(window);
    }

    // Top-down coordinates.
    Pixel at(int x, int y) const
    {
        const uint8_t* p = &pixels[(size_t(kH - 1 - y) * kW + x) * 4];
        return {p[0], p[1], p[2]};
    }
    bool is_blue(int x, int y) const
    {
        const Pixel p = at(x, y);
        return p.r == 0 && p.g == 0 && p.b == 255;
    }
    struct Box {
        int left, right, bottom;
    };
    // The toast's edges: from its top centre out to the first blue pixels.
    Box toast_box() const
    {
        Box b {kW / 2, kW / 2, 30};
        while (b.left > 0 && !is_blue(b.left - 1, 30))
            --b.left;
        while (b.right < kW && !is_blue(b.right, 30))
            ++b.right;
        while (b.bottom < kH && !is_blue(kW / 2, b.bottom))
            ++b.bottom;
        return b;
    }
    void save_bmp(const std::string& path) const { save_sized_bmp(pixels, kW, kH, path); }
    // An image read back from a w x h window, rows bottom up, as a BMP.
    static void save_sized_bmp(const std::vector<uint8_t>& image, int w, int h, const std::string& path)
    {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
        ASSERT_NE(s, nullptr);
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch, &image[size_t(h - 1 - y) * w * 4],
                        size_t(w) * 4);
        EXPECT_EQ(SDL_SaveBMP(s, path.c_str()), 0);
        SDL_FreeSurface(s);
    }
    // Presented images with the window at w x h (plain blue under the overlay), the last
    // one read back; between(i) runs after the i-th.
    template <typename Between> static std::vector<uint8_t> present_sized(int w, int h, int count, Between between)
    {
        std::vector<uint8_t> image(size_t(w) * h * 4);
        for (int i = 0; i < count; ++i) {
            glViewport(0, 0, w, h);
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            overlay_draw();
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
            SDL_GL_SwapWindow(window);
            between(i);
        }
        return image;
    }

    static inline SDL_Window* window = nullptr;
    static inline SDL_GLContext gl = nullptr;
    Settings settings {};
    std::vector<uint8_t> pixels;
    struct {
        int x0, y0, x1, y1;
    } grey {};
};

// Rows of the band from y0 to y1 that hold subtitle text, grouped into runs of rows.
int text_bands(const OverlayWindow& w, int y0, int y1);

TEST_F(OverlayWindow, NothingToShowDrawsNothing)
{
    present();
    EXPECT_TRUE(is_blue(kW / 2, kH - 10));
    EXPECT_TRUE(is_blue(kW / 2, 30));
}

TEST_F(OverlayWindow, SubtitleToastAndMenuInTheirPlaces)
{
    subtitle_set_text("line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10");
    toast_show("Disc 2 inserted", 30.0f);
    menu_set_open(true);
    for (int i = 0; i < 3; ++i)
        present();
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_screenshot.bmp");

    // Subtitle: text in the bottom band on a dark box (alpha 0x96 over blue gives blue 105).
    const float S = kH / 18.0f;
    const int base = int(0.975f * kH);
    int text_pixels = 0;
    for (int y = base - int(10 * S); y < base; ++y)
        for (int x = 0; x < kW; ++x)
            text_pixels += is_text(x, y);
    EXPECT_GT(text_pixels, 100);
    const Pixel box = at(kW / 2, base + int(0.1f * S));
    EXPECT_EQ(box.r, 0);
    EXPECT_NEAR(box.b, 105, 2);
    EXPECT_TRUE(is_blue(kW / 2, base + int(0.15f * S) + 3)) << "the box ends just under the last line";
    EXPECT_TRUE(is_blue(20, base - int(S)));

    // Toast: a dark window at the top centre, nothing in the top corners.
    const Pixel toast = at(kW / 2, 24 + 6);
    EXPECT_LT(toast.b, 120);
    EXPECT_TRUE(is_blue(10, 30));
    EXPECT_TRUE(is_blue(kW - 10, 30));
    // Its text at the larger of 720 / 360 and 1.5 times the font's size, in a window the
    // text's size and the padding around it.
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImVec2 text = font->CalcTextSizeA(2.0f * font->FontSize, FLT_MAX, 0.0f, "Disc 2 inserted");
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    const auto [left, right, bottom] = toast_box();
    EXPECT_NEAR(right - left, text.x + 2 * pad.x, 1.0);
    EXPECT_NEAR(bottom - 24, text.y + 2 * pad.y, 1.0);

    // Menu: an opaque-ish dark window centred, blue at the sides.
    const Pixel menu = at(kW / 2, kH / 2);
    EXPECT_LT(menu.b, 60) << "the window's background covers the centre";
    EXPECT_TRUE(is_blue(5, kH / 2));
    EXPECT_TRUE(is_blue(kW - 5, kH / 2));

    // Ten lines given, eight shown: "line 9" and "line 10" are dropped.
    EXPECT_EQ(text_bands(*this, 0, kH), 8);
}

// The longest toast a mod can show (255 bytes) wraps inside the window: blue stays at both
// sides, and the dark box grows downwards instead.
TEST_F(OverlayWindow, LongToastWrapsInsideTheWindow)
{
    std::string text;
    while (text.size() < 255)
        text += "word ";
    text.resize(255);
    toast_show(text.c_str(), 30.0f);
    for (int i = 0; i < 3; ++i)
        present();
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_long_toast.bmp");
    const auto [left, right, bottom] = toast_box();
    EXPECT_GE(left, int(kW * 0.05f) - 1);
    EXPECT_LE(right, int(kW * 0.95f) + 1);
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_GT(bottom - 24, 3 * 2.0f * font->FontSize) << "at least three lines";
}

TEST_F(OverlayWindow, TheMouseCursorShowsForTwoAndAHalfSecondsAfterAMove)
{
    const uint64_t second = SDL_GetPerformanceFrequency();
    const struct {
        double ago; // seconds since the last move
        int shown;
    } cases[] = {{0.5, SDL_ENABLE}, {10.0, SDL_DISABLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ago);
        overlay.last_mouse_motion = SDL_GetPerformanceCounter() - uint64_t(c.ago * double(second));
        present();
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), c.shown);
    }
    overlay.last_mouse_motion = 0;
}

int text_bands(const OverlayWindow& w, int y0, int y1)
{
    int bands = 0;
    bool in_band = false;
    for (int y = y0; y < y1; ++y) {
        bool row = false;
        for (int x = 0; x < kW && !row; ++x)
            row = w.is_text(x, y);
        if (row && !in_band)
            ++bands;
        in_band = row;
    }
    return bands;
}

// The media player's "exit" prompt on the game's screen, as the game reports it drawn.
bool exit_prompt_shown(int* x0, int* y0, int* x1, int* y1)
{
    *x0 = 52;
    *y0 = 205;
    *x1 = 108;
    *y1 = 229;
    return true;
}

// A line too long for the box wraps into a few rows, each centred like every other line
// (the last one too, not left at the box's edge), in a box centred at the bottom while
// no text window shows (as in a full-screen movie). While the game shows its text window
// the box keeps off it, still a short box; a short line that doesn't reach it stays put.
TEST_F(OverlayWindow, WrappedSubtitleRowsAreCentredAndClearOfTheTextWindowOnlyWhileItShows)
{
    const float S = kH / 18.0f;
    const int base = int(0.975f * kH);
    // The box's edges on a row under the text, and the text's extent in a band of rows.
    auto box_at = [&](int y) {
        int left = 0, right = kW - 1;
        while (left < kW && is_blue(left, y))
            ++left;
        while (right >= 0 && is_blue(right, y))
            --right;
        return std::make_pair(left, right);
    };
    auto text_in = [&](int top, int bottom) {
        int left = kW, right = -1;
        for (int y = std::max(top, 0); y < bottom; ++y)
            for (int x = 0; x < kW; ++x)
                if (is_text(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::make_pair(left, right);
    };
    // The subtitle box (every pixel neither blue nor the text window's grey) and the rows of
    // text in it, S apart from its bottom up (one line of text, so no gap between lines).
    struct Row {
        int left, right, top, bottom;
    };
    struct Found {
        int left = kW, right = -1, top = kH, bottom = -1;
        std::vector<Row> rows; // top to bottom
    };
    auto subtitle = [&] {
        Found f;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Pixel p = at(x, y);
                if (is_blue(x, y) || (p.r == 128 && p.g == 128 && p.b == 128))
                    continue;
                f.left = std::min(f.left, x);
                f.right = std::max(f.right, x);
                f.top = std::min(f.top, y);
                f.bottom = std::max(f.bottom, y);
            }
        const float line_base = float(f.bottom + 1) - 0.15f * S;
        for (int k = 0; k < 8; ++k) {
            const float bottom = line_base - k * S;
            const auto [l, r] = text_in(int(bottom - S) + 1, int(bottom));
            if (r < 0)
                break;
            f.rows.insert(f.rows.begin(), Row {l, r, int(bottom - S), int(bottom)});
        }
        return f;
    };
    // Two subtitle lines' worth, as long as a line of a film's subtitles runs.
    const char* long_line = "This line is long enough that it has to wrap onto a further row at the box's width";

    subtitle_set_text("Hi there");
    for (int i = 0; i < 3; ++i)
        present();
    const auto [short_left, short_right] = box_at(base + 2);
    EXPECT_NEAR((short_left + short_right) / 2.0, kW / 2.0, 2.0) << short_left << " to " << short_right;

    subtitle_set_text(long_line);
    for (int i = 0; i < 3; ++i)
        present();
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_wrapped_subtitle.bmp");
    const auto [left, right] = box_at(base + 2);
    EXPECT_NEAR((left + right) / 2.0, kW / 2.0, 2.0) << "centred: " << left << " to " << right;
    const std::vector<Row> rows = subtitle().rows;
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 3u) << "two or three rows";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << row.left << " to " << row.right << " in " << left << " to "
                                        << right);
        EXPECT_NEAR((row.left + row.right) / 2.0, (left + right) / 2.0, 0.5 * S);
        EXPECT_GE(row.left, left);
        EXPECT_LE(row.right, right);
        EXPECT_GT(row.top, base - 4 * S) << "in the lower part of the picture";
    }
    EXPECT_LT(rows.back().right - rows.back().left, rows[0].right - rows[0].left) << "the last row is short";

    // The game's text window, grey on its picture, from x 156 to 324 and y 615 to 687 here.
    overlay_set_text_window_query(exit_prompt_shown);
    grey = {156, 615, 324, 687};
    subtitle_set_text("Hi there");
    for (int i = 0; i < 3; ++i)
        present();
    const auto [kept_left, kept_right] = box_at(base + 2);
    EXPECT_EQ(kept_left, short_left) << "a box clear of it stays where it was";
    EXPECT_EQ(kept_right, short_right);

    subtitle_set_text(long_line);
    for (int i = 0; i < 3; ++i)
        present();
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_subtitle_beside_text_window.bmp");
    for (int y = grey.y0; y < grey.y1; ++y)
        for (int x = grey.x0; x < grey.x1; ++x) {
            const Pixel p = at(x, y);
            ASSERT_TRUE(p.r == 128 && p.g == 128 && p.b == 128) << "the text window is covered at " << x << "," << y;
        }
    const std::vector<Row> kept_rows = subtitle().rows;
    EXPECT_GE(kept_rows.size(), 2u);
    EXPECT_LE(kept_rows.size(), 3u) << "a short box, not a tall narrow column";
    for (const Row& row : kept_rows)
        EXPECT_TRUE(row.left > grey.x1 || row.bottom < grey.y0) << "beside the window or over it";
    grey = {};
    overlay_set_text_window_query(nullptr);
}

// The menu at the smallest and the default game window: whole, centred, and at 1280 x 960
// as tall as its content (no scrollbar). The pictures are kept for a person to look at.
TEST_F(OverlayWindow, MenuFitsTheSmallAndTheDefaultWindow)
{
    struct Size {
        int w, h;
    };
    for (const Size size : {Size {640, 480}, Size {1280, 960}}) {
        SCOPED_TRACE(size.w);
        SDL_SetWindowSize(window, size.w, size.h);
        menu_set_open(true);
        const std::vector<uint8_t> image = present_sized(size.w, size.h, 4, [](int) {});
        ImGuiWindow* menu = ImGui::FindWindowByName("Settings (F1)");
        ASSERT_NE(menu, nullptr);
        EXPECT_GE(menu->Pos.x, 0.0f);
        EXPECT_GE(menu->Pos.y, 0.0f);
        EXPECT_LE(menu->Pos.x + menu->Size.x, float(size.w));
        EXPECT_LE(menu->Pos.y + menu->Size.y, float(size.h));
        if (size.h >= 960) {
            EXPECT_FALSE(menu->ScrollbarY) << "the height follows the content";
        }
        const std::string folder = std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/test-artifacts";
        std::filesystem::create_directories(folder);
        save_sized_bmp(image, size.w, size.h,
                       folder + "/overlay-menu-" + std::to_string(size.w) + "x" + std::to_string(size.h) + ".bmp");
        menu_set_open(false);
    }
    SDL_SetWindowSize(window, kW, kH);
}

// A toast (a mod's, the disc swap's) while the menu is open never covers the menu's title
// bar: above it where there is room, else just below it; and in front of the menu, even
// after a click brought the menu forward.
TEST_F(OverlayWindow, AToastNeverCoversTheMenusTitleBar)
{
    struct Size {
        int w, h;
    };
    std::string long_toast;
    while (long_toast.size() < 255)
        long_toast += "toast ";
    long_toast.resize(255);
    for (const Size size : {Size {640, 480}, Size {960, 720}, Size {1280, 960}, Size {800, 1000}}) {
        for (const std::string& text : {std::string("Disc 2 inserted"), long_toast}) {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " " << text.size());
            SDL_SetWindowSize(window, size.w, size.h);
            menu_set_open(true);
            toast_show(text.c_str(), 30.0f);
            const std::vector<uint8_t> image = present_sized(size.w, size.h, 4, [](int i) {
                if (i == 1) // as a click on the menu does
                    ImGui::FocusWindow(ImGui::FindWindowByName("Settings (F1)"));
            });
            const ImGuiWindow* menu = ImGui::FindWindowByName("Settings (F1)");
            const ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
            ASSERT_NE(menu, nullptr);
            ASSERT_NE(toast, nullptr);
            const ImRect title = menu->TitleBarRect();
            const ImRect shown = toast->Rect();
            EXPECT_TRUE(shown.Max.y <= title.Min.y || shown.Min.y >= title.Max.y)
                << "toast " << shown.Min.y << " to " << shown.Max.y << ", title bar " << title.Min.y << " to "
                << title.Max.y;
            EXPECT_GE(shown.Min.y, 24.0f);
            const auto& order = GImGui->Windows;
            EXPECT_GT(std::find(order.begin(), order.end(), toast), std::find(order.begin(), order.end(), menu))
                << "the toast is drawn in front";
            if (size.w == 640 && text.size() > 20)
                save_sized_bmp(image, size.w, size.h,
                               std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_toast_over_menu.bmp");
            menu_set_open(false);
            overlay.toast[0] = '\0';
        }
    }
    SDL_SetWindowSize(window, kW, kH);
}

TEST_F(OverlayWindow, BadFontsLeaveTheDefaultAndAGoodOneLoadsOnce)
{
    const std::string dir = overlay_test::data_folder();
    const std::string garbage = dir + "/garbage.ttf";
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            f.put(char((i * 2654435761u) >> 13));
    }
    const std::string truncated = dir + "/truncated.ttf";
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        ASSERT_TRUE(in) << "fonts-dejavu-core provides the good font";
        std::vector<char> bytes(2000);
        in.read(bytes.data(), long(bytes.size()));
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), long(bytes.size()));
    }
    const std::string pipe = dir + "/pipe.ttf";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Files no pack font may be, never handed to the rasteriser: a folder, a link leading
    // out of the pack's folder (to a good font), and a file past 64 MiB.
    const std::string pack = dir + "/lang/strange";
    std::filesystem::create_directories(pack + "/folder.ttf");
    std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", pack + "/link.ttf");
    std::ofstream(pack + "/big.ttf").put('\0');
    std::filesystem::resize_file(pack + "/big.ttf", (64 << 20) + 1);
    subtitle_set_text("Subtitle");
    for (const std::string& bad : {garbage, truncated, dir + "/missing.ttf", pipe, pack + "/folder.ttf",
                                   pack + "/link.ttf", pack + "/big.ttf"}) {
        SCOPED_TRACE(bad);
        const int builds = overlay_font_builds();
        subtitle_set_font(bad.c_str());
        present();
        EXPECT_EQ(overlay_subtitle_font(), nullptr);
        EXPECT_GT(text_bands(*this, 0, kH), 0) << "the subtitle still shows in the default font";
        if (bad.find("/strange/") != std::string::npos) {
            EXPECT_EQ(overlay_font_builds(), builds) << "never handed over";
        }
    }
    const std::string good = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    subtitle_set_font(good.c_str());
    present();
    ImFont* font = overlay_subtitle_font();
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->FontSize, 48.0f);
    EXPECT_GT(text_bands(*this, 0, kH), 0) << "the subtitle shows in the pack's font";
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_pack_font.bmp");
    const int builds = overlay_font_builds();
    subtitle_set_font(nullptr);
    present();
    EXPECT_EQ(overlay_subtitle_font(), nullptr);
    subtitle_set_font(good.c_str());
    present();
    EXPECT_EQ(overlay_subtitle_font(), font) << "the cached font is used again";
    EXPECT_EQ(overlay_font_builds(), builds) << "without building the atlas again";
    EXPECT_GT(text_bands(*this, 0, kH), 0);
}

// The font whose glyphs stand outside their lines wrote past the font builder's buffer
// when the overlay rasterised fonts itself. Now the rasteriser, its own process, takes the
// blow: the font is refused with a line that says so and the built-in font shows the
// subtitle.
TEST_F(OverlayWindow, ASquashedPackFontIsRefusedAndTheBuiltInFontShows)
{
    const std::vector<uint8_t> font = font_fixture::squashed();
    ASSERT_FALSE(font.empty()) << "fonts-dejavu-core provides the font";
    const std::string pack = overlay_test::data_folder() + "/lang/evil";
    std::filesystem::create_directories(pack);
    std::ofstream(pack + "/font.ttf", std::ios::binary).write(reinterpret_cast<const char*>(font.data()), long(font.size()));
    testing::internal::CaptureStderr();
    subtitle_set_text("Subtitle");
    subtitle_set_font((pack + "/font.ttf").c_str());
    present();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GT(text_bands(*this, 0, kH), 0) << "the subtitle shows";
    EXPECT_EQ(overlay_subtitle_font(), nullptr);
    EXPECT_NE(said.find("subtitles: the font " + pack + "/font.ttf is refused, the built-in font is used: the "
                        "rasteriser died of signal"),
              std::string::npos)
        << said;
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_squashed_font.bmp");
    // The refusal holds for the run: the font costs the rasteriser's time once.
    const int builds = overlay_font_builds();
    subtitle_set_font(nullptr);
    present();
    subtitle_set_font((pack + "/font.ttf").c_str());
    present();
    EXPECT_EQ(overlay_subtitle_font(), nullptr);
    EXPECT_EQ(overlay_font_builds(), builds);
}

// Every text the interface draws in its frames until the first window ends (the menu's,
// when only the menu shows), one line per row, written to a file as it is drawn: what
// the menu shows, read back without reading pixels. Sections stay as they are (none is
// opened for the log).
class DrawnText {
public:
    DrawnText(ImGuiContext* ctx, std::string path) : ctx_(ctx), path_(std::move(path))
    {
        ImGuiContextHook begin;
        begin.Type = ImGuiContextHookType_NewFramePost;
        begin.UserData = &path_;
        begin.Callback = [](ImGuiContext*, ImGuiContextHook* hook) {
            ImGui::LogToFile(0, static_cast<std::string*>(hook->UserData)->c_str());
        };
        id_ = ImGui::AddContextHook(ctx_, &begin);
    }
    ~DrawnText()
    {
        ImGui::RemoveContextHook(ctx_, id_);
        std::filesystem::remove(path_);
    }
    // Forgets what was drawn so far.
    void clear() const { std::filesystem::remove(path_); }
    // The drawn line that holds `part`, or "".
    std::string line_with(const std::string& part) const
    {
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos)
                return line;
        return "";
    }
    std::string text() const
    {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    ImGuiContext* ctx_;
    std::string path_;
    ImGuiID id_ = 0;
};

// The F1 menu's Mods tab after a start with three mods on the synthetic discs: a
// replacement, a data file with an error, a script beside a data file. Each mod's files
// are counted whatever their kind, the one whose data file had problems is flagged in red,
// and the script's section is open with a log tall enough to read its last lines.
TEST_F(OverlayWindow, ModsTabCountsEveryFileAndFlagsDataFileProblems)
{
    const game_discs::Discs& discs = game_discs::Discs::shared();
    const std::string mods = overlay_test::data_folder() + "/mods";
    auto put = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(mods + "/" + path).parent_path());
        std::ofstream(mods + "/" + path, std::ios::binary) << text;
    };
    put("good/mod.ini", "name = Good\nversion = 1.0\n");
    put("good/SITEA.BIN/0010.txt", "Hello from a mod\n");
    put("broken/data/nodes.json", "{\"nodes\": [{\"node\": 0, \"depth\": 99}]}\n");
    put("extra/data/strings.json", "{\"text\": {\"12\": \"A text of my own\"}}\n");
    std::string script = "for i = 1, 14 do vorl.log('line ' .. i .. ' of the log') end\n"
                         "vorl.on('menu', function() vorl.ui.text('Extra settings') end)\n"
                         "error('a mistake')\n";
    put("extra/main.lua", script);
    put("plug/plugins/fast.so", "not a shared library");

    std::string why;
    ASSERT_TRUE(game_exe_load(discs.image(1).c_str(), why)) << why;
    ZazE_SetTitle("Quorvane"); // as the program names its log
    const char* order = "+good|+broken|+plug|+extra";
    testing::internal::CaptureStdout();
    mods_apply(order, discs.image(1).c_str(), discs.image(2).c_str());
    data_files_apply(order);
    mods_start_scripts(order);
    const std::string start_log = testing::internal::GetCapturedStdout();
    EXPECT_NE(start_log.find("[mods] broken: data/nodes.json has problems"), std::string::npos) << start_log;
    EXPECT_NE(start_log.find("[mods] extra: data/strings.json applied"), std::string::npos) << start_log;

    menu_set_open(true);
    present();
    ImGuiWindow* menu = ImGui::FindWindowByName("Settings (F1)");
    ASSERT_NE(menu, nullptr);
    ImGuiTabBar* bar = GImGui->TabBars.GetByKey(menu->GetID("tabs"));
    ASSERT_NE(bar, nullptr);
    for (const ImGuiTabItem& tab : bar->Tabs)
        if (std::string(bar->GetTabName(&tab)) == "Mods")
            bar->NextSelectedTabId = tab.ID;
    DrawnText drawn(overlay.context, overlay_test::data_folder() + "/drawn.txt");
    for (int i = 0; i < 3; ++i)
        present();
    drawn.clear();
    present();
    save_bmp(std::string(VORL_OVERLAY_TEST_BUILD_DIR) + "/overlay_mods_tab.bmp");

    EXPECT_NE(drawn.line_with("Good  1.0").find("(1 file)"), std::string::npos) << drawn.text();
    const std::string broken = drawn.line_with("broken");
    EXPECT_NE(broken.find("(1 file)"), std::string::npos) << drawn.text();
    EXPECT_NE(broken.find("1 data file with problems (see the log)"), std::string::npos) << drawn.text();
    const std::string extra = drawn.line_with("extra (");
    EXPECT_NE(extra.find("(2 files)"), std::string::npos) << "main.lua and the data file: " << drawn.text();
    EXPECT_EQ(extra.find("problems"), std::string::npos) << drawn.text();
    // A main.lua that stopped with an error, a plugin that didn't load: each marked, and
    // recorded where it is drawn.
    EXPECT_NE(extra.find("main.lua failed (see the mod's log)"), std::string::npos) << drawn.text();
    EXPECT_NE(drawn.line_with("plug (").find("1 plugin not loaded (see the mod's log)"), std::string::npos)
        << drawn.text();
    float x0, y0, x1, y1;
    EXPECT_TRUE(overlay_menu_item_rect("main.lua failed extra", &x0, &y0, &x1, &y1));
    EXPECT_TRUE(overlay_menu_item_rect("plugins not loaded plug", &x0, &y0, &x1, &y1));
    EXPECT_FALSE(overlay_menu_item_rect("main.lua failed good", &x0, &y0, &x1, &y1));
    EXPECT_EQ(drawn.line_with("Good").find("problems"), std::string::npos) << drawn.text();
    EXPECT_EQ(drawn.line_with("Good").find("failed"), std::string::npos) << drawn.text();
    // "See the log" names where it is.
    EXPECT_NE(drawn.line_with("Log: ").find("Log: " + vorl_log_path().substr(0, 20)), std::string::npos)
        << drawn.text();
    EXPECT_NE(drawn.text().find("Quorvane.log"), std::string::npos) << drawn.text();

    // The flags' red, and only theirs: a line of it for each of the three mods.
    int red_rows = 0;
    for (int y = 0; y < kH; ++y) {
        bool red = false;
        for (int x = 0; x < kW && !red; ++x) {
            const Pixel p = at(x, y);
            red = p.r > 200 && p.g > 90 && p.g < 140 && p.b > 80 && p.b < 125;
        }
        red_rows += red;
    }
    EXPECT_GT(red_rows, 5);
    EXPECT_GT(red_rows, 2 * int(GImGui->FontSize));
    EXPECT_LT(red_rows, 4 * int(GImGui->FontSize));

    // The script's section is open: its menu handler drew, and its log shows a dozen
    // lines at once, the error among them.
    EXPECT_NE(drawn.line_with("Extra settings"), "") << drawn.text();
    EXPECT_NE(drawn.line_with("a mistake"), "") << drawn.text();
    const ImGuiWindow* log = nullptr;
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->RootWindow == menu && std::string(w->Name).find("/log_") != std::string::npos)
            log = w;
    ASSERT_NE(log, nullptr);
    // The menu's font and spacing grow with its scale.
    const float s = overlay_menu_scale(kW, kH);
    const float line = std::round(15.0f * s) + GImGui->Style.ItemSpacing.y * s;
    EXPECT_GE(log->Size.y, 12 * line) << "a dozen lines in sight";
    EXPECT_LT(log->Size.y, 13.5f * line) << "fifteen lines given: the rest scroll";
    EXPECT_GT(log->ScrollMax.y, 0.0f);

    menu_set_open(false);
    mods_scripts_reset();
    mods_apply_reset();
    std::filesystem::remove_all(mods);
}

} // namespace
