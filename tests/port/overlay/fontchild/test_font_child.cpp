// The font rasteriser and the program's checks of its answer: a good font comes back as
// an atlas whose glyphs lie inside it; a font the rasteriser can't use, one it dies on, and
// every kind of bad or late answer (from a stand-in that misbehaves on cue) is refused
// with the reason.
#include "port/overlay/fontchild/font_child.h"
#include "port/overlay/fontchild/font_wire.h"

#include "tests/port/overlay/fontchild/font_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class FontChild : public testing::Test {
protected:
    void SetUp() override { font_child_use(VORL_FONT_RASTERIZER); }
    void TearDown() override
    {
        font_child_use(VORL_FONT_RASTERIZER);
        font_child_set_deadline_ms(0);
    }
};

// Every glyph inside the atlas, each character once and in the range.
void expect_inside(const FontChildAtlas& atlas)
{
    ASSERT_EQ(atlas.coverage.size(), size_t(atlas.width) * size_t(atlas.height));
    std::vector<int> seen(256, 0);
    for (const FontChildGlyph& g : atlas.glyphs) {
        SCOPED_TRACE(g.codepoint);
        ASSERT_GE(g.codepoint, kFontWireFirst);
        ASSERT_LE(g.codepoint, kFontWireLast);
        EXPECT_EQ(++seen[g.codepoint], 1);
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.w, atlas.width);
        EXPECT_LE(g.y + g.h, atlas.height);
    }
}

TEST_F(FontChild, AGoodFontComesBackAsAnAtlasOfItsGlyphs)
{
    const std::vector<uint8_t> font = font_fixture::read(font_fixture::kDejaVu);
    ASSERT_FALSE(font.empty()) << "fonts-dejavu-core provides the font";
    FontChildAtlas atlas;
    std::string why;
    ASSERT_TRUE(font_child_rasterize(font.data(), font.size(), 48, &atlas, why)) << why;
    expect_inside(atlas);
    EXPECT_EQ(atlas.glyphs.size(), 191u) << "Basic Latin and Latin-1's printable characters";
    EXPECT_GT(atlas.ascent, 30.0f);
    EXPECT_LT(atlas.descent, 0.0f);
    const auto a = std::find_if(atlas.glyphs.begin(), atlas.glyphs.end(), [](auto& g) { return g.codepoint == 'A'; });
    ASSERT_NE(a, atlas.glyphs.end());
    EXPECT_GT(a->w, 20);
    EXPECT_GT(a->h, 20);
    int ink = 0;
    for (int y = a->y; y < a->y + a->h; ++y)
        for (int x = a->x; x < a->x + a->w; ++x)
            ink += atlas.coverage[size_t(y) * size_t(atlas.width) + size_t(x)] > 128;
    EXPECT_GT(ink, 100) << "the A's pixels are in its rectangle";
    const auto space = std::find_if(atlas.glyphs.begin(), atlas.glyphs.end(), [](auto& g) { return g.codepoint == ' '; });
    ASSERT_NE(space, atlas.glyphs.end());
    EXPECT_EQ(space->w * space->h, 0);
    EXPECT_GT(space->advance, 10.0f);
}

TEST_F(FontChild, AFontTheRasteriserCannotUseIsRefused)
{
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> truncated = font_fixture::read(font_fixture::kDejaVu);
    ASSERT_GT(truncated.size(), 2000u);
    truncated.resize(2000);
    for (const auto& font : {garbage, truncated}) {
        FontChildAtlas atlas;
        std::string why;
        EXPECT_FALSE(font_child_rasterize(font.data(), font.size(), 48, &atlas, why));
        EXPECT_NE(why.find("cannot be used"), std::string::npos) << why;
    }
}

// The font that wrote past the builder's buffer when the program rasterised it itself.
TEST_F(FontChild, ASquashedFontNeverReachesTheProgramUnchecked)
{
    const std::vector<uint8_t> font = font_fixture::squashed();
    ASSERT_FALSE(font.empty());
    FontChildAtlas atlas;
    std::string why;
    // A sanitizer ends the rasteriser at the overflow; without one, the C library's heap
    // checks do when the rasteriser frees its atlas before it answers.
    EXPECT_FALSE(font_child_rasterize(font.data(), font.size(), 48, &atlas, why));
    EXPECT_NE(why.find("the rasteriser died of signal"), std::string::npos) << why;
}

TEST_F(FontChild, EveryBadAnswerIsRefusedWithItsReason)
{
    font_child_use(VORL_FONT_RASTERIZER_STUB);
    font_child_set_deadline_ms(1500);
    const std::vector<uint8_t> dejavu = font_fixture::read(font_fixture::kDejaVu);
    ASSERT_FALSE(dejavu.empty());
    const struct {
        const char* mode;
        const char* why;
    } cases[] = {
        {"die", "the rasteriser died of signal 11"},
        {"early", "the rasteriser stopped with exit code 0"},
        {"garbage", "no atlas"},
        {"late", "no answer within 1 s"},
        {"unusable", "cannot be used"},
        {"short", "the rasteriser stopped with exit code 0"},
        {"outside", "out of bounds"},
        {"nan", "out of bounds"},
        {"advance", "out of bounds"},
        {"huge", "out of bounds"},
        {"twice", "out of bounds"},
        {"range", "out of bounds"},
        {"negative", "out of bounds"},
        {"bigglyph", "out of bounds"},
        {"tall", "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<uint8_t> input;
        const std::string head = std::string("STUB:") + c.mode + "\n";
        input.insert(input.end(), head.begin(), head.end());
        input.insert(input.end(), dejavu.begin(), dejavu.end());
        FontChildAtlas atlas;
        std::string why;
        EXPECT_FALSE(font_child_rasterize(input.data(), input.size(), 48, &atlas, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // The stand-in's own answer for the font passes, so each case above fails by its change.
    FontChildAtlas atlas;
    std::string why;
    EXPECT_TRUE(font_child_rasterize(dejavu.data(), dejavu.size(), 48, &atlas, why)) << why;
}

// Answers whose only fault is the number of glyphs the header says are refused at the
// header, before anything is sized by that number: one more glyph than the range has is
// refused as a bad atlas, not as its repeated glyph, and 0x7FFFFFFF of them costs no 64 GiB.
TEST_F(FontChild, AGlyphCountPastTheRangeIsRefusedAtTheHeader)
{
    // The program's own deadline: no case here waits for a silent rasteriser.
    font_child_use(VORL_FONT_RASTERIZER_STUB);
    const std::vector<uint8_t> dejavu = font_fixture::read(font_fixture::kDejaVu);
    ASSERT_FALSE(dejavu.empty());
    for (const long count : {0L, -1L, long(kFontWireMaxGlyphs) + 1, 0x7FFFFFFFL}) {
        SCOPED_TRACE(count);
        const std::string head = "STUB:count=" + std::to_string(count) + "\n";
        std::vector<uint8_t> input(head.begin(), head.end());
        input.insert(input.end(), dejavu.begin(), dejavu.end());
        FontChildAtlas atlas;
        std::string why;
        EXPECT_FALSE(font_child_rasterize(input.data(), input.size(), 48, &atlas, why));
        EXPECT_NE(why.find("the rasteriser's atlas is out of bounds"), std::string::npos) << why;
    }
}

TEST_F(FontChild, ARasteriserThatCannotStartIsRefused)
{
    font_child_use("/nonexistent/vorl-font-rasterizer");
    const std::vector<uint8_t> font = font_fixture::read(font_fixture::kDejaVu);
    FontChildAtlas atlas;
    std::string why;
    EXPECT_FALSE(font_child_rasterize(font.data(), font.size(), 48, &atlas, why));
    EXPECT_NE(why.find("cannot be started"), std::string::npos) << why;
}

} // namespace
