// The player name entry on a real window with the OpenGL renderer (Xvfb, or SDL's
// offscreen driver without X), over the synthetic discs' mesh, driven by pad commands.
// The pictures the main loop would have loaded are painted into VRAM here: every key and
// glyph shows its name code in small digits, so the picture kept in the build folder's
// "artifacts" (name_entry.png) can be read by eye.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/core/vsync.h"
#include "console/gs/gs.h"
#include "game/title/name_entry.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/screen_fixture.h"
#include "tests/game/screen_picture.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "name_entry"});
    return d;
}

// ---- Pictures painted into VRAM ----

// A 4-bit picture of texels, put into VRAM at a page's x and a texel rectangle.
struct Texels {
    int w, h;
    std::vector<u8> t;
    Texels(int w_, int h_) : w(w_), h(h_), t(static_cast<size_t>(w_ * h_), 0) {}
    void set(int x, int y, int c)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            t[static_cast<size_t>(y * w + x)] = static_cast<u8>(c);
    }
    void box(int x, int y, int bw, int bh, int c)
    {
        for (int j = 0; j < bh; j++)
            for (int i = 0; i < bw; i++)
                set(x + i, y + j, c);
    }
    void frame(int x, int y, int bw, int bh, int c)
    {
        box(x, y, bw, 1, c);
        box(x, y + bh - 1, bw, 1, c);
        box(x, y, 1, bh, c);
        box(x + bw - 1, y, 1, bh, c);
    }
    // A number in 3 x 5 digits, each texel `scale` texels a side.
    void number(int x, int y, int n, int scale, int c)
    {
        static const char* kDigits[10] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                          "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                          "111101111101111", "111101111001111"};
        const std::string s = std::to_string(n);
        for (size_t d = 0; d < s.size(); d++)
            for (int k = 0; k < 15; k++)
                if (kDigits[s[d] - '0'][k] == '1')
                    box(x + static_cast<int>(d) * 4 * scale + k % 3 * scale, y + k / 3 * scale, scale, scale, c);
    }
    // Into VRAM with its top-left texel at (u, v) of the page at (page_x, page_y).
    void upload(int page_x, int page_y, int u, int v) const
    {
        std::vector<u16> words(static_cast<size_t>(w / 4 * h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x += 4) {
                u16 word = 0;
                for (int k = 0; k < 4; k++)
                    word = static_cast<u16>(word | (t[static_cast<size_t>(y * w + x + k)] & 15) << 4 * k);
                words[static_cast<size_t>(y * (w / 4) + x / 4)] = word;
            }
        RECT r = {static_cast<s16>(page_x + u / 4), static_cast<s16>(page_y + v), static_cast<s16>(w / 4),
                  static_cast<s16>(h)};
        LoadImage(&r, words.data());
    }
};

u16 rgb(int r, int g, int b) { return static_cast<u16>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10); }

void colour_table(int x, int y, const std::vector<u16>& colours)
{
    std::vector<u16> row(16, 0);
    std::copy(colours.begin(), colours.end(), row.begin());
    RECT r = {static_cast<s16>(x), static_cast<s16>(y), 16, 1};
    LoadImage(&r, row.data());
}

int key_code(int column, int row)
{
    if (column <= 6)
        return 5 * column + row;
    const int codes[6][5] = {{35, -1, 36, -1, 37}, {38, 39, 40, 41, 42}, {43, -1, -1, -1, 44},
                             {75, 76, 77, 78, 79}, {46, -1, 47, -1, 48}, {45, -1, -1, -1, 80}};
    return codes[column - 7][row];
}

// The keyboard: three pages of five columns of 48 x 32 cells, right to left; each cell
// framed, its code in digits (the voicing marks as one and two dots).
void paint_keyboard()
{
    const int page_x[3] = {448, 384, 320}; // columns 0-4, 5-9, 10-12
    for (int p = 0; p < 3; p++) {
        Texels pic(240, 160);
        for (int c = 5 * p; c < 5 * p + 5 && c <= 12; c++)
            for (int r = 0; r < 5; r++) {
                const int u0 = (5 * p + 4 - c) * 48, v0 = 32 * r;
                pic.box(u0 + 1, v0 + 1, 46, 30, 1);
                pic.frame(u0 + 1, v0 + 1, 46, 30, 2);
                const int code = key_code(c, r);
                if (c == 12 && (r == 2 || r == 3)) {
                    pic.box(u0 + 18, v0 + 12, 4, 4, 3);
                    if (r == 2)
                        pic.box(u0 + 26, v0 + 12, 4, 4, 3);
                } else if (code >= 0) {
                    pic.number(u0 + 12, v0 + 11, code, 2, 3);
                } else {
                    pic.box(u0 + 1, v0 + 1, 46, 30, 0); // a gap of the chart
                }
            }
        pic.upload(page_x[p], 0, 0, 0);
    }
    colour_table(320, 241, {0, rgb(40, 60, 120), rgb(120, 160, 255), rgb(255, 255, 255)});
    colour_table(336, 241, {0, rgb(200, 120, 20), rgb(255, 220, 120), rgb(40, 20, 0)});
}

// Captions, glyphs and marks on their pages.
void paint_sheet()
{
    Texels captions(256, 64);
    captions.box(0, 0, 256, 8, 1); // caption 2
    captions.box(0, 24, 168, 16, 2); // caption 0
    captions.number(4, 28, 1234, 2, 3);
    captions.box(0, 40, 168, 16, 3); // caption 1
    captions.box(0, 56, 152, 8, 1); // caption 3
    captions.frame(168, 8, 72, 56, 2); // caption 4: a frame round the highlight
    captions.frame(169, 9, 70, 54, 2);
    captions.upload(384, 256, 0, 0);
    colour_table(320, 242, {0, rgb(90, 90, 90), rgb(255, 200, 0), rgb(200, 200, 200)});
    colour_table(352, 242, {0, rgb(60, 30, 90), rgb(120, 60, 160), rgb(255, 255, 255)});

    Texels glyphs(240, 96);
    for (int code = 0; code <= 80; code++) {
        const int u = code % 15 * 16, v = code / 15 * 16;
        glyphs.box(u, v, 16, 16, 1);
        if (code == kNameInputMark)
            glyphs.box(u + 3, v + 12, 10, 2, 2);
        else
            glyphs.number(u + 1, v + 5, code, 1, 2);
    }
    glyphs.upload(384, 256, 0, 65);
    colour_table(320, 243, {0, rgb(20, 70, 20), rgb(180, 255, 180)});

    Texels mark(16, 16);
    mark.box(4, 4, 8, 8, 1);
    mark.upload(320, 256, 0, 8);
    colour_table(336, 320, {0, rgb(255, 80, 80)});
}

// ---- The run ----

std::vector<s16> g_script;
size_t g_next;
std::map<size_t, std::string> g_captures; // command number: picture

void scripted_command()
{
    if (g_captures.count(g_next))
        g_frame_capture.path = g_captures[g_next];
    game_var<s16>(VAR_g_pad_command) = g_next < g_script.size() ? g_script[g_next++] : 18;
}

void no_sound(s16) {}

struct Picture : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    u32 at(int x, int y) const { return colour(x, y); }
    // Points of a rectangle near a colour.
    int near(int x0, int y0, int w, int h, int r, int g, int b) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const u32 c = at(x, y);
                n += std::abs(static_cast<int>(c & 0xFF) - r) < 24 &&
                    std::abs(static_cast<int>(c >> 8 & 0xFF) - g) < 24 &&
                    std::abs(static_cast<int>(c >> 16 & 0xFF) - b) < 24;
            }
        return n;
    }
    // Points of a rectangle coloured like the keys, which each cell's brightness darkens.
    int keys(int x0, int y0, int w, int h) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const u32 c = at(x, y);
                const int r = static_cast<int>(c & 0xFF), g = static_cast<int>(c >> 8 & 0xFF),
                          b = static_cast<int>(c >> 16);
                n += b > r + 20 && b > g + 15;
            }
        return n;
    }
};

TEST(NameEntryOnScreen, KeyboardNameAndCaptionsAppear)
{
    const std::string dir = open_console_window(640, 480, "name_entry");
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    keep_gl_driver_loaded();
    ASSERT_NE(std::getenv("VORL_BUILD_DIR"), nullptr);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    ASSERT_TRUE(disc().error.empty()) << disc().error;
    init_game_heap();
    load_values(disc());
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    ZazE_SetFrameHook(capture_next_frame);
    gfx_init();
    paint_keyboard();
    paint_sheet();
    DrawSync(0);
    const int blocks = heap_blocks_in_use();

    // hi, then ma (left, up) and ka with the voicing mark: HI MA GA, then still frames.
    enum : s16 { Up = 1, Left = 4, Right = 5, Down = 6, Circle = 17, Start = 20 };
    g_script = {Circle, Left, Up, Circle, Right, Right, Right, Right, Right, Circle};
    for (int k = 0; k < 11; k++)
        g_script.push_back(Left);
    g_script.push_back(Down);
    g_script.push_back(Circle);
    for (int k = 0; k < 8; k++)
        g_script.push_back(0);
    const std::string start_bmp = (fs::path(dir) / "name_entry_start.bmp").string();
    const std::string bmp = (fs::path(dir) / "name_entry.bmp").string();
    g_captures = {{2, start_bmp}, {g_script.size() - 2, bmp}};
    g_script.push_back(Start);
    g_next = 0;
    g_frame_capture.saved = 0;
    s32 result;
    {
        ScopedOverride pad(GFN_pad_read_command, &scripted_command);
        ScopedOverride sound(GFN_snd_play_sfx, &no_sound);
        result = name_entry_run();
    }
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(game_ptr<char>(VAR_g_player_name), "HIMAGA");
    EXPECT_EQ(heap_blocks_in_use(), blocks);
    ASSERT_EQ(g_frame_capture.saved, 2);

    const fs::path artifacts = fs::path(std::getenv("VORL_BUILD_DIR")) / "artifacts";
    fs::create_directories(artifacts);
    for (const std::string& b : {start_bmp, bmp}) {
        const std::string png = (artifacts / fs::path(b).filename().replace_extension(".png")).string();
        EXPECT_EQ(std::system(("convert '" + b + "' '" + png + "'").c_str()), 0);
    }
    // Near the start, hi written and the cursor on mi: the keyboard all round the cursor.
    Picture first(start_bmp);
    ASSERT_NE(first.surface, nullptr);
    EXPECT_GT(first.keys(240, 60, 60, 120), 400) << "keys right of the cursor";
    EXPECT_GT(first.keys(20, 70, 60, 40), 400) << "keys left of the cursor";
    EXPECT_GT(first.near(104, 135, 48, 16, 20, 70, 20), 300) << "hi and the input mark";

    Picture pic(bmp);
    ASSERT_NE(pic.surface, nullptr);
    // The highlight (orange) on the cursor's key, the voicing mark.
    EXPECT_GT(pic.near(170, 110, 40, 20, 200, 120, 20), 200) << "the highlight";
    // Keys (blue) around it, the name's glyphs (green) left of the input mark.
    EXPECT_GT(pic.keys(240, 60, 60, 120), 400) << "keys right of the cursor";
    EXPECT_EQ(pic.keys(0, 40, 100, 90), 0) << "no keys past the mark column";
    EXPECT_GT(pic.near(88, 135, 64, 16, 20, 70, 20), 300) << "four glyphs: the name and the input mark";
    EXPECT_EQ(pic.near(0, 135, 80, 16, 20, 70, 20), 0) << "nothing left of the name";
    EXPECT_GT(pic.near(154, 19, 168, 16, 120, 60, 160), 1000) << "caption 0";
    EXPECT_GT(pic.near(146, 42, 168, 16, 255, 255, 255), 1000) << "caption 1, shown with a name";
    EXPECT_GT(pic.near(0, 151, 152, 8, 90, 90, 90), 800) << "caption 3";
    EXPECT_GT(pic.near(0, 160, 320, 40, 255, 80, 80), 5 * 40) << "seven marks: three kana written";

    close_console_window(dir);
}

} // namespace
