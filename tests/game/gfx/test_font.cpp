// The game font over the synthetic discs' font picture: texts rendered by the game against
// the fixture script's own renderer of that font (glyph placement, proportional and cell
// layout, the small font, texts too wide for the staging image), the upload heights of
// each mode, and what stays untouched beside the staging image and the VRAM rectangle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/game/screen_fixture.h"
#include "tests/support/fixtures_dir.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using namespace screentest;

namespace {

// Built on the first call and kept for the whole run, so the tests that call start_screen through
// SetUp share one disc instead of building it anew.
const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "text_window"});
    return d;
}

// The mode also indexes the table of upload heights in the first test, so it has to stay within 0
// to 3. A nonzero cells asks for fixed cells instead of proportional widths.
struct Case {
    const char* what;
    std::string text;
    int mode, cells;
};

// One answer of the script: the width font_render_string should return and the 3072 bytes of the
// staging image it should leave behind.
struct Rendered {
    int width = -1;
    Bytes staging;
};

// Hex keeps spaces, the empty text and bytes past 127 intact in a line whose fields are split at
// blanks. The loop variable is unsigned because a negative char would be widened before printing:
// 0xC9 would become ffffffc9 and be cut to "ff" by the three-byte buffer.
std::string hex(const std::string& s)
{
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The fixture script's rendering of every case, in one run.
std::vector<Rendered> peer_render(const std::vector<Case>& cases)
{
    const std::string dir = vorl_test::fixtures_dir();
    // mkstemp writes the final name over the X's in place, so path has to be a writable string;
    // the command line and the unlink below then use the name it made.
    std::string path = (std::filesystem::temp_directory_path() / "vorl-font-cases-XXXXXX").string();
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    std::string lines;
    // One line a case, in order: "a b" in mode 0 with cells becomes "0 1 612062". The results are
    // matched to the cases by position alone.
    for (const Case& c : cases)
        lines += std::to_string(c.mode) + " " + std::to_string(c.cells) + " " + hex(c.text) + "\n";
    EXPECT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(fd);
    const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 python3 '" + dir + "/render_font.py' '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<Rendered> out;
    if (p != nullptr) {
        std::string text;
        char buf[4096];
        size_t n;
        // The pipe is read to its end before pclose waits for the script; waiting first could hang
        // both sides once the output fills the pipe.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << "render_font.py failed";
        std::istringstream in(text);
        Rendered r;
        std::string bytes;
        // A record is a decimal width and the image in hex, split by white space. Reading stops at
        // the first record that does not parse, which leaves the list short and fails the caller's
        // size check.
        while (in >> r.width >> bytes) {
            // r is reused for all records, so the bytes of the one before must go first; push_back
            // stores a copy.
            r.staging.clear();
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                r.staging.push_back(static_cast<u8>(std::stoul(bytes.substr(i, 2), nullptr, 16)));
            out.push_back(r);
        }
    }
    unlink(path.c_str());
    return out;
}

class Font : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        // The loading animation's drawing is replaced by an empty function while the text window
        // is set up; the override object lives until SetUp returns.
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32) {});
        text_window_init(68, 49);
        ASSERT_NE(g_font_pixels, nullptr);
    }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }
};

// A staging row is 128 bytes, which is 64 VRAM pixels of 16 bits. The image has 24 rows, so a
// larger count would run past the end of the vector.
Bytes staging_rows(const Bytes& staging, int rows) { return Bytes(staging.begin(), staging.begin() + 128 * rows); }

// Reads a strip 64 pixels wide, as wide as a staging row, and returns its memory as bytes, so that
// it compares directly with staging_rows.
Bytes vram_bytes(int x, int y, int h)
{
    std::vector<u16> px = vram(x, y, 64, h);
    Bytes out(px.size() * 2);
    std::memcpy(out.data(), px.data(), out.size());
    return out;
}

TEST_F(Font, TextsRenderAsThePeerRendererDrawsThem)
{
    const std::vector<Case> cases = {
        {"proportional", "Quorvane", 0, 0},
        {"proportional, wide glyphs", "WH\"1", 0, 0},
        {"cells, glyphs wider than a cell are cut", "SnowDay", 0, 1},
        {"codes without a glyph and past 127",
         std::string("a ~b\xC9"
                     "c"),
         0, 0},
        {"cells keep the index of a letter without a glyph", "a b", 0, 1},
        {"small font", "Hello, node 42", 1, 0},
        {"small font in cells, a letter of no height", "xAx\xE9z", 1, 1},
        {"proportional, past the staging image's edge", std::string(20, 'W'), 0, 0},
        {"cells, past the edge", "ABCDEFGHIJKLMNOPQRS", 0, 1},
        {"small font past the edge", std::string(36, 'k'), 1, 0},
        {"empty", "", 0, 0},
        {"mode 2 draws nothing", "Quorvane", 2, 0},
        {"mode 3 draws nothing", "Quorvane", 3, 0},
    };
    const std::vector<Rendered> want = peer_render(cases);
    ASSERT_EQ(want.size(), cases.size());
    // Rows uploaded, by mode. Mode 0 sends all 24 rows (24 * 128 = 3072 bytes); mode 2 draws no
    // text but still sends 8 rows of the staging image; mode 3 sends none.
    const int heights[] = {24, 16, 8, 0};
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // VRAM and the bytes behind the staging image get known patterns before the call, so a
        // write outside the expected area shows as a changed value.
        fill_vram(0x7777);
        u8* after = game_ptr<u8>(VAR_g_text_staging_buf) + 3072;
        std::memset(after, 0x5A, 32);
        // The temporary ConsoleBuffers lives until the end of this full expression, so the text
        // stays in place for the whole call.
        const s32 width = font_render_string(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(c.text), 512, 300, c.mode, c.cells);
        EXPECT_EQ(width, want[i].width);
        const int h = heights[c.mode];
        if (h > 0) {
            EXPECT_EQ(vram_bytes(512, 300, h), staging_rows(want[i].staging, h));
        }
        // With mode 3's height of 0 this is row 300 itself, which shows that nothing was uploaded
        // at all.
        EXPECT_EQ(vram(512, 300 + h, 64, 1), std::vector<u16>(64, 0x7777)) << "rows below the upload";
        EXPECT_EQ(vram(576, 300, 1, 24), std::vector<u16>(24, 0x7777)) << "the column right of it";
        EXPECT_EQ(Bytes(after, after + 32), Bytes(32, 0x5A)) << "the bytes after the staging image";
        EXPECT_EQ(Bytes(game_ptr<u8>(VAR_g_text_staging_buf), after), want[i].staging) << "the staging image";
    }
}

TEST_F(Font, SingleGlyphsAdvanceByTheirWidthsOrNothing)
{
    // The fixture font's glyph widths follow 2 + (code * 5) % 19, and the advance adds one pixel.
    // For 'A' (65), 325 % 19 is 2, so the width is 4 and the advance 5. For 'W' (87), 435 % 19 is
    // 17, so the width is 19 and the advance 20, or 17 when cut to a cell.
    struct GlyphCase {
        s32 x, code, cells, advance;
    } cases[] = {
        {0, 'A', 0, 1 + (2 + ('A' * 5) % 19)}, // width w + 1
        {4, 'W', 1, 17}, // wider than a cell: cut
        {4, 'W', 0, 1 + 19},
        {0, '~', 0, 0}, // no glyph
        {0, 128, 0, 0},
        {0, -3, 0, 0},
        {300, 'A', 0, 1 + (2 + ('A' * 5) % 19)}, // past the edge: advances, draws nothing
    };
    for (const GlyphCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Cleared for each glyph, because the check below takes any nonzero byte as drawing.
        std::memset(game_ptr<u8>(VAR_g_text_staging_buf), 0, 3072);
        EXPECT_EQ(font_copy_glyph(c.x, c.code, c.cells), c.advance);
        const u8* s = game_ptr<u8>(VAR_g_text_staging_buf);
        const bool drawn = std::any_of(s, s + 3072, [](u8 b) { return b != 0; });
        // The glyph at x = 300 separates the two results: it still advances by 5 but must leave
        // the image blank.
        EXPECT_EQ(drawn, c.advance != 0 && c.x < 256);
    }
}

} // namespace
