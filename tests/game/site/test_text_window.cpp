// The site's text window over the synthetic discs: its pictures loaded at start with the
// heap left as it was (and without heap room, said and left blank), titles and box texts
// from grid cells, the frames a leave and an enter take, the frame modes taken after a
// leave, and where the frame, the boxes and the letters are sorted in both layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "console/core/events.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/gfx_states.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "text_window"});
    return d;
}

int g_sfx_plays, g_sfx_stops;

s16& var16(u32 address) { return game_var<s16>(address); }

// A pixel word of the fixture's pictures: tag 4, the entry, the position modulo 4.
u16 picture_word(int entry, int k) { return static_cast<u16>(4 << 12 | entry << 2 | (k & 3)); }

class TextWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        fill_vram(0);
        g_sfx_plays = g_sfx_stops = 0;
    }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }

    static void init()
    {
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32) {});
        text_window_init(68, 49);
    }

    static void set_title(const char* title)
    {
        std::strcpy(game_ptr<char>(VAR_g_text_window_message), title);
        text_window_build_message();
    }

    // Runs the window one frame a call until it is idle again; the frames each state took.
    static std::vector<int> run_until_idle(int limit = 100)
    {
        ScopedOverride play(
            GFN_snd_play_anim_sfx, +[](s16 n) {
                EXPECT_EQ(n, 1);
                g_sfx_plays++;
            });
        ScopedOverride stop(
            GFN_snd_stop_anim_sfx, +[] { g_sfx_stops++; });
        std::vector<int> frames(3, 0);
        new_frame();
        text_window_run(1);
        frames[1]++;
        for (int i = 0; i < limit && var16(VAR_g_text_window_state) != kTextWindowIdle; i++) {
            const int s = var16(VAR_g_text_window_state);
            EXPECT_EQ(var16(VAR_g_text_window_busy), 1);
            new_frame();
            text_window_run(0);
            frames[s]++;
        }
        return frames;
    }
};

TEST_F(TextWindow, StartUpLoadsTheFontAndPicturesAndGivesTheHeapBack)
{
    const s32 free_before = heap_get_free();
    init();
    EXPECT_EQ(heap_get_free(), free_before);
    EXPECT_EQ(heap_blocks_in_use(), 0);
    // The font stays in its buffer: pixels after the 20-byte head and 48 colours.
    EXPECT_EQ(g_font_pixels, game_ptr<u8>(VAR_g_font_tim) + 8 + 12 + 96 + 12);
    std::vector<u16> font_colours = vram(0, 481, 48, 1);
    for (int i = 0; i < 48; i++)
        EXPECT_EQ(font_colours[i], (0x4000 | i * 0x21) & 0x7FFF) << i;
    const std::vector<u16> frame = vram(320, 480, 64, 32), notice = vram(960, 416, 62, 96);
    for (int k = 0; k < 64 * 32; k++)
        ASSERT_EQ(frame[k], picture_word(0, k)) << k;
    for (int k = 0; k < 62 * 96; k++)
        ASSERT_EQ(notice[k], picture_word(9, k)) << k;
    EXPECT_EQ(vram(0, 482, 1, 1)[0], 0 << 4 | 0);
    EXPECT_EQ(vram(5, 484, 1, 1)[0], 9 << 4 | 5);
    EXPECT_EQ(var16(VAR_g_text_window_x), 68);
    EXPECT_EQ(var16(VAR_g_text_window_y), 49);
    GsSPRITE* bar1 = game_ptr<GsSPRITE>(VAR_g_text_window_bar_sprite1);
    EXPECT_EQ(bar1->w, 256);
    EXPECT_EQ(bar1->v, 232);
    EXPECT_EQ(bar1->mx, 128);
    EXPECT_EQ(bar1->cy, 482);
    GsSPRITE* label3 = game_ptr<GsSPRITE>(VAR_g_text_window_option_labels) + 3;
    EXPECT_EQ(label3->tpage, 23);
    EXPECT_EQ(label3->v, 240);
}

TEST_F(TextWindow, WithoutHeapRoomThePicturesStayBlankAndThatIsSaid)
{
    // Leave less than the frame picture's 4608 bytes free.
    void* hog = heap_alloc(static_cast<u32>(heap_get_free()) - 4000);
    ASSERT_NE(hog, nullptr);
    const std::string out = stdout_of([] { init(); });
    EXPECT_NE(out.find("[vorl] no heap room for the text window's frame picture (4608 bytes)"), std::string::npos)
        << out;
    EXPECT_EQ(vram(320, 480, 64, 32), std::vector<u16>(64 * 32, 0));
    EXPECT_NE(out.find("[vorl] no heap room for the site notice picture (11968 bytes)"), std::string::npos) << out;
    EXPECT_EQ(vram(960, 416, 62, 96), std::vector<u16>(62 * 96, 0));
    EXPECT_NE(g_font_pixels, nullptr) << "the font needs no heap";
    heap_free(hog);
    EXPECT_EQ(heap_blocks_in_use(), 0);
}

TEST_F(TextWindow, CellsGiveTheTitleAndTheBoxTexts)
{
    init();
    // Node 7 at level 2, cell 5, with label lines 0 to 3; level 0 cell 1 empty.
    u8* grid = game_ptr<u8>(VAR_g_site_grid);
    const s16 node = 7, none = -1;
    std::memcpy(grid + (2 * 24 + 5) * 12, &node, 2);
    std::memcpy(grid + 1 * 12, &none, 2);
    u8* record = game_ptr<u8>(VAR_g_node_table) + 7 * 40;
    std::memcpy(record, "Vorlane!", 8);
    // The game's label strings lie in console memory.
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    const char* lines[4] = {"First line", "Second", "A line longer than fifteen", ""};
    for (s16 k = 0; k < 4; k++) {
        g_node_label_strings[10 + k] = memory.text(lines[k]);
        const s16 n = static_cast<s16>(10 + k);
        std::memcpy(record + 8 + 2 * k, &n, 2);
    }
    game_var<s32>(VAR_g_site_cursor_on_node) = 1;
    text_window_load_cell(2, 5);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_message), "Vorlan");
    EXPECT_EQ(var16(VAR_g_text_window_char_count), 6);
    const char* labels = game_ptr<char>(VAR_g_text_window_labels);
    EXPECT_STREQ(labels, "First line");
    EXPECT_STREQ(labels + 36, "A line longer t");
    EXPECT_STREQ(labels + 54, "");
    EXPECT_EQ(game_var<s32>(VAR_g_site_cursor_on_node), 1);
    // The box images are the labels in the small font, one per box.
    const std::vector<u16> second = vram(384, 496, 64, 16);
    font_render_string(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text("Second"), 0, 500, 1, 1);
    EXPECT_EQ(second, vram(0, 500, 64, 16));
    EXPECT_NE(second, vram(384, 480, 64, 16));

    struct Empty {
        s32 row, column;
    } empties[] = {{0, 1}, {30000, 0}, {-2, 3}, {0, 600}};
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.row);
        game_var<s32>(VAR_g_site_cursor_on_node) = 1;
        text_window_load_cell(e.row, e.column);
        EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_message), "Unknown");
        EXPECT_EQ(labels[0], '-');
        EXPECT_EQ(labels[54], '-');
        EXPECT_EQ(game_var<s32>(VAR_g_site_cursor_on_node), 0);
        font_render_string(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text("---"), 0, 500, 1, 1);
        for (const auto& [x, y] : {std::pair {384, 480}, {384, 496}, {448, 480}, {448, 496}})
            EXPECT_EQ(vram(x, y, 64, 16), vram(0, 500, 64, 16));
    }
}

TEST_F(TextWindow, LeaveAndEnterTakeTheirFramesByTitleLength)
{
    init();
    struct Timing {
        const char* title;
        int leave, enter; // frames
    } cases[] = {
        {"Gate", 4 + 4, 4 + 2},
        {"Vorlane", 7 + 4, 7 + 2},
        {"ABCDEFGHIJKLMNO", 15 + 4, 15 + 2},
        {"Ox", 2 + 4, 5}, // the enter lasts at least five frames
        {"Q", 1 + 4, 5}, // one letter: nothing later ends it but the frames
        {"", 5, 5},
    };
    for (const Timing& c : cases) {
        SCOPED_TRACE(c.title);
        set_title(c.title);
        std::strcpy(game_ptr<char>(VAR_g_text_window_next_name), c.title); // the enter shows it
        var16(VAR_g_text_window_target_x) = 200;
        var16(VAR_g_text_window_target_y) = 90;
        var16(VAR_g_text_window_x) = 68;
        g_sfx_plays = g_sfx_stops = 0;
        const std::vector<int> frames = run_until_idle();
        EXPECT_EQ(frames[1], c.leave);
        EXPECT_EQ(frames[2], c.enter);
        EXPECT_EQ(var16(VAR_g_text_window_busy), 0);
        EXPECT_EQ(var16(VAR_g_text_window_x), 200);
        EXPECT_EQ(var16(VAR_g_text_window_y), 90);
        EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_message), c.title);
        EXPECT_EQ(g_sfx_plays, 1);
        EXPECT_EQ(g_sfx_stops, 1);
    }
}

// Packets of the idle view: bars, boxes and labels, letters.
int frame_pieces() { return static_cast<int>(ot_packets(ot_2d()).size()); }

TEST_F(TextWindow, NextFrameModesDropAndRestoreTheFrame)
{
    init();
    set_title("Abc");
    std::strcpy(game_ptr<char>(VAR_g_text_window_next_name), "Wxyz");
    var16(VAR_g_text_window_show_options) = 1;
    new_frame();
    text_window_run(0);
    EXPECT_EQ(frame_pieces(), 2 + 8 + 3) << "bars, four boxes and labels, letters";

    text_window_set_frame_mode(kTextNextLetters);
    text_window_set_frame_mode(3); // ignored
    EXPECT_EQ(var16(VAR_g_text_window_next_frame_mode), kTextNextLetters);
    run_until_idle();
    EXPECT_EQ(var16(VAR_g_text_window_frame_mode), kTextFrameLetters);
    new_frame();
    text_window_run(0);
    EXPECT_EQ(frame_pieces(), 4) << "the letters of the next name alone";

    run_until_idle();
    EXPECT_EQ(var16(VAR_g_text_window_frame_mode), kTextFrameLetters) << "until another mode is asked for";
    text_window_set_frame_mode(kTextNextFull);
    run_until_idle();
    EXPECT_EQ(var16(VAR_g_text_window_frame_mode), kTextFrameFull);
    EXPECT_EQ(var16(VAR_g_text_window_next_frame_mode), kTextNextUnchanged);
    new_frame();
    text_window_run(0);
    EXPECT_EQ(frame_pieces(), 2 + 8 + 4);
}

// The screen offset of sorted sprites: a probe sprite's place minus where it was put.
std::pair<int, int> sprite_offset()
{
    GsSPRITE probe {};
    probe.w = probe.h = 8;
    probe.r = probe.g = probe.b = 128;
    probe.u = 77;
    new_frame();
    GsSortFastSprite(&probe, ot_2d(), 0);
    const Packet p = ot_packets(ot_2d()).at(0);
    return {p.x(1), p.y(1)};
}

// The place of the sprite packet at an entry whose texture v and u are as given.
struct Sorted {
    int entry, x, y;
    unsigned code;
};
std::vector<Sorted> sorted_with_uv(int u, int v)
{
    std::vector<Sorted> out;
    for (const Packet& p : ot_packets(ot_2d())) {
        const uint32_t uv = p.words.at(2);
        if ((uv & 0xFF) == static_cast<uint32_t>(u) && ((uv >> 8) & 0xFF) == static_cast<uint32_t>(v))
            out.push_back({p.entry, p.x(1), p.y(1), p.code()});
    }
    return out;
}

const Sorted* at_entry(const std::vector<Sorted>& sorted, int entry)
{
    static const Sorted none {-1, -9999, -9999, 0};
    for (const Sorted& s : sorted)
        if (s.entry == entry)
            return &s;
    return &none;
}

TEST_F(TextWindow, FrameAndLettersAreSortedAtTheirPlaces)
{
    init();
    const auto [ox, oy] = sprite_offset();
    set_title("Gate"); // 4 letters
    var16(VAR_g_text_window_show_options) = 0;
    var16(VAR_g_site_cursor_row) = 1; // boxes below
    var16(VAR_g_site_cursor_col) = 0;
    game_var<s32>(VAR_g_site_rotation) = 0;
    // The leave goes by the previous row alone, for the column too: row 3 gives column
    // 3, boxes below (by the cursor's column 0 they would sit above).
    var16(VAR_g_site_prev_cursor_row) = 3;
    var16(VAR_g_text_window_target_x) = 20;
    var16(VAR_g_text_window_target_y) = 30;
    const s16* w = game_ptr<s16>(VAR_g_text_window_char_widths);

    // Idle, left layout at (68, 49): bar 0 at entry n + 3, bar 1 at n + 4, box and label
    // at n + 2, letter i at i + 2.
    new_frame();
    text_window_run(0);
    auto bar0 = sorted_with_uv(0, 224), bar1 = sorted_with_uv(0, 232);
    ASSERT_EQ(bar0.size(), 3u) << "bar 0, label 0 and letter 0 share u, v";
    const Sorted& b0 = *at_entry(bar0, 7);
    EXPECT_EQ(b0.x - ox, 68 - 156);
    EXPECT_EQ(b0.y - oy, 49 + 18);
    EXPECT_EQ(at_entry(bar0, 6)->x - ox, 188) << "label 0";
    EXPECT_EQ(at_entry(bar0, 2)->x - ox, 68) << "letter 0";
    ASSERT_EQ(bar1.size(), 1u);
    EXPECT_EQ(bar1[0].entry, 8);
    EXPECT_EQ(bar1[0].x - ox, 68 + 77);
    auto box = sorted_with_uv(0, 240);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].entry, 6);
    EXPECT_EQ(box[0].x - ox, 181);
    EXPECT_EQ(box[0].y - oy, 49 + 20);
    auto letter2 = sorted_with_uv(32, 224);
    ASSERT_EQ(letter2.size(), 1u);
    EXPECT_EQ(letter2[0].entry, 4);
    EXPECT_EQ(letter2[0].x - ox, 68 + w[0] + w[1]);

    // Third frame of the leave (f = 2): the frame halfway out, letter 0 two steps along,
    // letter 1 one step, letters 2 and 3 waiting at their places.
    {
        ScopedOverride play(
            GFN_snd_play_anim_sfx, +[](s16) {});
        new_frame();
        text_window_run(1);
        new_frame();
        text_window_run(0);
        new_frame();
        text_window_run(0);
    }
    bar1 = sorted_with_uv(0, 232);
    ASSERT_EQ(bar1.size(), 1u);
    EXPECT_EQ(bar1[0].x - ox, 68 + 77 + ((243 - 68) * 2) / 4);
    box = sorted_with_uv(0, 240);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].x - ox, 181 + (150 * 2) / 4);
    const auto letter0 = sorted_with_uv(0, 224);
    const Sorted* l0 = at_entry(letter0, 2);
    EXPECT_EQ(l0->x - ox, 68 + 2 * (20 - 68) / 4);
    EXPECT_EQ(l0->y - oy, 49 + 2 * (30 - 49) / 4);
    auto letter1 = sorted_with_uv(16, 224);
    ASSERT_EQ(letter1.size(), 1u);
    EXPECT_EQ(letter1[0].x - ox, 68 + w[0] + (20 - 68 - w[0]) / 4);
    letter2 = sorted_with_uv(32, 224);
    ASSERT_EQ(letter2.size(), 1u);
    EXPECT_EQ(letter2[0].x - ox, 68 + w[0] + w[1]);

    // First frame of the enter at the target (20, 30): the bars come in from both sides,
    // the box from the right.
    std::strcpy(game_ptr<char>(VAR_g_text_window_next_name), "Gate");
    for (int i = 0; i < 20 && var16(VAR_g_text_window_state) == kTextWindowLeave; i++) {
        new_frame();
        text_window_run(0);
    }
    ASSERT_EQ(var16(VAR_g_text_window_state), kTextWindowEnter);
    new_frame();
    text_window_run(0);
    EXPECT_EQ(at_entry(sorted_with_uv(0, 224), 7)->x - ox, -248) << "bar 0";
    EXPECT_EQ(at_entry(sorted_with_uv(0, 232), 8)->x - ox, 320) << "bar 1";
    box = sorted_with_uv(0, 240);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0].x - ox, 181 + 600 / 4);
    EXPECT_EQ(box[0].y - oy, 30 + 20);

    // The select's bar, second frame: on the left bar 0 slides out to the left.
    var16(VAR_g_text_window_state) = kTextWindowIdle;
    var16(VAR_g_text_window_anim_frame) = 1;
    const int tw = var16(VAR_g_text_window_text_width);
    new_frame();
    text_window_draw_select(100, 60, 0);
    bar0 = sorted_with_uv(0, 224);
    EXPECT_EQ(at_entry(bar0, 6)->x - ox, 100 + tw - 210 - (100 + tw + 14) / 4);
    EXPECT_EQ(at_entry(bar0, 6)->y - oy, 60 + 7);
    var16(VAR_g_text_window_frame_mode) = kTextFrameFull;

    // Right layout at x 200, four boxes above (row 3, column 0): mirrored pieces become
    // four-point polygons; the letters stay sprites.
    var16(VAR_g_text_window_state) = kTextWindowIdle;
    var16(VAR_g_text_window_x) = 200;
    var16(VAR_g_text_window_y) = 49;
    var16(VAR_g_site_cursor_row) = 3;
    var16(VAR_g_site_cursor_col) = 0;
    // A rotation a script left at the far end of 32 bits counts by its column, 0.
    game_var<s32>(VAR_g_site_rotation) = INT32_MIN;
    var16(VAR_g_text_window_show_options) = 1;
    new_frame();
    text_window_run(0);
    int polys = 0, sprites = 0;
    for (const Packet& p : ot_packets(ot_2d())) {
        polys += (p.code() & 0xFC) == 0x2C;
        sprites += (p.code() & 0xFC) == 0x64;
    }
    EXPECT_EQ(polys, 2 + 4);
    EXPECT_EQ(sprites, 4 + 4);
    // Labels above on the right: (13 + 6k, Y + 17k - 45).
    auto labels = sorted_with_uv(0, 240);
    bool found = false;
    for (const Sorted& s : labels)
        found = found || ((s.code & 0xFC) == 0x64 && s.x - ox == 19 && s.y - oy == 49 + 17 - 45);
    EXPECT_TRUE(found) << "label 1";

    // The enter's first frame on the right, against the idle view: the mirrored pieces
    // turn about their own centres, so their moves show as the polygons' moves. Bar 0
    // comes from x 284 (idle 163), bar 1 from -288 (idle -80), box 0 from -246 (idle -88).
    const auto corners = [] {
        std::map<int, std::pair<int, int>> first; // entry: the top-most polygon's corner
        for (const Packet& p : ot_packets(ot_2d()))
            if ((p.code() & 0xFC) == 0x2C && (!first.count(p.entry) || p.y(1) < first[p.entry].second))
                first[p.entry] = {p.x(1), p.y(1)};
        return first;
    };
    const auto idle = corners();
    var16(VAR_g_text_window_state) = kTextWindowEnter;
    var16(VAR_g_text_window_anim_frame) = 0;
    new_frame();
    text_window_run(0);
    const auto enter = corners();
    ASSERT_EQ(enter.size(), 3u);
    EXPECT_EQ(enter.at(7).first - idle.at(7).first, 284 - 163) << "bar 0";
    EXPECT_EQ(enter.at(8).first - idle.at(8).first, -288 - -80) << "bar 1";
    EXPECT_EQ(enter.at(6).first - idle.at(6).first, -246 - -88) << "box 0";
    EXPECT_EQ(enter.at(6).second, idle.at(6).second);
}

TEST_F(TextWindow, SetTextSavesAndRestoresTheWindow)
{
    init();
    set_title("Gate");
    text_window_set_text(100, 150, vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text("Movie"), 1);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_message), "Movie");
    EXPECT_EQ(var16(VAR_g_text_window_x), 100);
    EXPECT_EQ(var16(VAR_g_text_window_frame_mode), kTextFrameLetters);
    EXPECT_EQ(var16(VAR_g_text_window_char_count), 5);
    text_window_set_text(0, 0, nullptr, 0);
    EXPECT_STREQ(game_ptr<char>(VAR_g_text_window_message), "Gate");
    EXPECT_EQ(var16(VAR_g_text_window_x), 68);
    EXPECT_EQ(var16(VAR_g_text_window_y), 49);
    EXPECT_EQ(var16(VAR_g_text_window_frame_mode), kTextFrameFull);
    // A title longer than the window's letters is cut to 15.
    text_window_set_text(10, 10, vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(std::string(40, 'M')), 1);
    EXPECT_EQ(var16(VAR_g_text_window_char_count), 15);
}

// The overlay keeps subtitles off the window while it shows: the window says where its
// pieces went in the console's frame, and that nothing was drawn in a later one.
TEST_F(TextWindow, SaysWhereItWasDrawnAndInWhichFrame)
{
    init();
    text_window_set_text(52, 205, vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text("exit"), 1);
    const uint32_t frame = ZazE_CompletedFrames();
    new_frame();
    text_window_run(0);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(text_window_drawn_since(frame, &x0, &y0, &x1, &y1));
    // Earlier tests of this process drew in the same console frame: the box holds theirs too.
    EXPECT_LE(x0, 52);
    EXPECT_LE(y0, 205);
    EXPECT_GE(x1, 52 + var16(VAR_g_text_window_text_width));
    EXPECT_GE(y1, 205 + 24);
    EXPECT_GT(var16(VAR_g_text_window_text_width), 0);
    EXPECT_FALSE(text_window_drawn_since(frame + 1, &x0, &y0, &x1, &y1)) << "nothing drawn since";
    EXPECT_TRUE(text_window_drawn_since(frame - 1, &x0, &y0, &x1, &y1)) << "drawn after an earlier frame";
}

} // namespace
