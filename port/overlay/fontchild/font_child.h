#pragma once

// A pack's font as the program sees it: rasterised by the font rasteriser, a confined
// child (font_raster.h), whose answer is read by a deadline and checked whole before any
// of it is used. A font the child dies on, answers badly or late is refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How long the program waits for the whole answer, its handing over of the font included:
// the rasteriser needs a fraction of a second for a font, so only one that has stopped
// working, or a font made to keep it busy, takes this long.
inline constexpr int kFontChildDeadlineMs = 10000;

// What the program takes from a font: at most this many pixels of atlas, glyphs no larger
// than this on a side (a glyph at 48 pixels is about half of it), and this many of their
// pixels in all (a text face at 48 pixels has about a third of it), which its own atlas
// and texture hold.
inline constexpr int64_t kFontChildMaxAtlasPixels = int64_t(4096) * 4096;
inline constexpr int kFontChildMaxGlyphSide = 256;
inline constexpr int64_t kFontChildMaxGlyphPixels = int64_t(1) << 20;

struct FontChildGlyph {
    uint32_t codepoint;
    float advance, x0, y0;
    int x, y, w, h; // its pixels in the atlas, inside it; 0 by 0 for none
};

struct FontChildAtlas {
    int width = 0, height = 0;
    float ascent = 0.0f, descent = 0.0f;
    std::vector<FontChildGlyph> glyphs; // each codepoint once, in the rasterised range
    std::vector<uint8_t> coverage; // width x height bytes
};

// Rasterises the font file's bytes at pixels (1 to 512) in the rasteriser; true with the
// checked atlas, false with why the font is refused.
bool font_child_rasterize(const void* bytes, size_t size, int pixels, FontChildAtlas* out, std::string& why);

// The rasteriser: vorl-font-rasterizer beside the running program unless a test names
// another.
const std::string& font_child_program();
void font_child_use(const std::string& program);
// For tests: the deadline of every answer from now on (0: kFontChildDeadlineMs).
void font_child_set_deadline_ms(int ms);
