// The credits roll over the synthetic discs' pages: what the scroll window shows at each
// frame of the table (page rows and blank rows), a missing page scrolling by blank, and the
// whole roll: 1776 frames, its pictures and colours, its music and the heap given back.
#include <gtest/gtest.h>

#include "console/core/vsync.h"
#include "game/registry/game_impls.gen.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "credits"});
    return d;
}

char g_magic[] = "napk";
constexpr int kWindowX = 448, kUnits = 80, kRows = 240;

// A page word of the fixture: its page, row and column.
u16 page_word(int page, int row, int column) { return static_cast<u16>(page << 14 | row << 5 | (column & 31)); }

// What window row k holds at frame f: strip row f - 240 + k, or a blank row.
std::vector<u16> expected_row(int f, int k, bool page2_missing = false)
{
    std::vector<u16> row(kUnits, 0);
    const int s = f - kRows + k;
    if (s >= 0 && s < 1536 && !(page2_missing && s / 512 == 1)) {
        for (int c = 0; c < kUnits; c++)
            row[static_cast<size_t>(c)] = page_word(s / 512 + 1, s % 512, c);
    } else {
        for (int c = 0; c < 31; c++)
            row[static_cast<size_t>(c)] = 0x7777;
    }
    return row;
}

std::vector<u16> window_row(const std::vector<u16>& window, int k)
{
    return {window.begin() + k * kUnits, window.begin() + (k + 1) * kUnits};
}

// The blank page as the roll makes it.
std::vector<u8> blank_page()
{
    std::vector<u8> blank(kRows * 160, 0);
    for (int r = 0; r < kRows; r++)
        std::fill_n(blank.begin() + r * 160, 62, 0x77);
    return blank;
}

class Credits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        fill_vram(0);
        g_lz_magic[0] = g_magic;
    }
    void TearDown() override
    {
        g_lz_magic[0] = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }

    static u32* page(s32 entry) { return static_cast<u32*>(tim_load_file_clut_impl(entry, 320, 242)); }
};

TEST_F(Credits, ScrollWindowFollowsTheStripFrameByFrame)
{
    u32* pages[3] = {page(15), page(16), page(17)};
    for (u32* p : pages)
        ASSERT_NE(p, nullptr);
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    u32* const blank = reinterpret_cast<u32*>(memory.copy(blank_page()));
    const int frames[] = {1,   2,    120,  239,  240,  300,  512,  513,  700,  751,
                          752, 1023, 1024, 1025, 1263, 1264, 1535, 1536, 1700, 1775};
    for (int f : frames) {
        fill_vram(0x1234);
        credits_upload_scroll(f, blank, pages[0], pages[1], pages[2]);
        const std::vector<u16> window = vram(kWindowX, 0, kUnits, kRows);
        for (int k = 0; k < kRows; k++)
            ASSERT_EQ(window_row(window, k), expected_row(f, k)) << "frame " << f << " row " << k;
        EXPECT_EQ(vram(kWindowX - 1, 0, 1, 1)[0], 0x1234) << "nothing beside the window";
        EXPECT_EQ(vram(kWindowX + kUnits, 0, 1, 1)[0], 0x1234);
    }
    // Frame 0 uploads nothing.
    fill_vram(0x1234);
    credits_upload_scroll(0, blank, pages[0], pages[1], pages[2]);
    EXPECT_EQ(vram(kWindowX, 0, kUnits, kRows), std::vector<u16>(kUnits * kRows, 0x1234));

    // A page that could not be loaded scrolls by as blank rows.
    for (int f : {600, 800, 1100}) {
        credits_upload_scroll(f, blank, pages[0], nullptr, pages[2]);
        const std::vector<u16> window = vram(kWindowX, 0, kUnits, kRows);
        for (int k = 0; k < kRows; k++)
            ASSERT_EQ(window_row(window, k), expected_row(f, k, true)) << "frame " << f << " row " << k;
    }
    for (u32* p : pages)
        heap_free(p);
}

int g_frames;
std::vector<std::string> g_music;
std::vector<u16> g_clut_at_start, g_tile_at_start, g_shade_at_start;

TEST_F(Credits, RollLastsItsFramesWithItsMusicAndGivesTheHeapBack)
{
    g_frames = 0;
    g_music.clear();
    ScopedOverride upload(
        GFN_credits_upload_scroll, +[](s32 f, u32* blank, u32* p1, u32* p2, u32* p3) {
            EXPECT_EQ(f, g_frames);
            if (f == 0) {
                g_clut_at_start = vram(320, 242, 16, 1);
                g_tile_at_start = vram(320, 0, 64, 64);
                g_shade_at_start = vram(384, 0, 2, 240);
            }
            g_frames++;
            credits_upload_scroll_impl(f, blank, p1, p2, p3);
        });
    ScopedOverride fade(
        GFN_bgm_fade_out, +[] { g_music.push_back("fade"); });
    ScopedOverride select(
        GFN_bgm_select_slot, +[](s16 slot) { g_music.push_back("slot " + std::to_string(slot)); });
    ScopedOverride play(
        GFN_bgm_play, +[] { g_music.push_back("play"); });
    const int before = heap_blocks_in_use();
    ZazE_Sys_SetFastForward(1); // no vertical-blank thread runs here: VSync returns at once
    credits_run();
    ZazE_Sys_SetFastForward(0);

    EXPECT_EQ(g_frames, 1776);
    EXPECT_EQ(g_music, (std::vector<std::string> {"fade", "slot 1", "play", "fade", "slot 0", "play"}));
    EXPECT_EQ(heap_blocks_in_use(), before);
    // Page 1's colours stay at (320, 242): the synthetic discs' near black, then the far-apart
    // colours of their sprite sheets. The tiles and the shade at their places: the shade's
    // texels are 15 at the window's edge and 0 in its middle.
    const std::vector<u16> page1_colours = {1,     31,  992,   31744, 1023,  31775, 32736, 32767,
                                            15,    480, 15360, 495,   511,   31759, 32224, 32255};
    EXPECT_EQ(g_clut_at_start, page1_colours);
    EXPECT_EQ(g_tile_at_start[0] >> 12, 5) << "the tile picture at (320, 0)";
    EXPECT_EQ(g_tile_at_start[0] >> 2 & 0x3FF, 19);
    ASSERT_EQ(g_shade_at_start.size(), 2u * 240);
    EXPECT_EQ(g_shade_at_start[0], 0xFFFF) << "the shade's top row at (384, 0)";
    EXPECT_EQ(g_shade_at_start[2 * 120], 0) << "the shade's middle row";
    // All of it is cleared on the way out.
    EXPECT_EQ(vram(0, 0, 640, 480), std::vector<u16>(640 * 480, 0));
}

} // namespace
