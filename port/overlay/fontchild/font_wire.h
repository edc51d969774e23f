#pragma once

// What the font rasteriser and the program say to each other. The program starts the
// rasteriser with two arguments, the font file's size in bytes and the size in pixels to
// rasterise at, and hands it the file's bytes on its standard input. The rasteriser
// answers on its standard output with one FontWireHeader; unless it refuses the font, that
// many FontWireGlyph records follow, then the atlas, width x height bytes of coverage
// (0 to 255), row after row. Everything is in the machine's own byte order: both ends run
// on the same machine.
//
// The rasteriser is a stranger's font's first reader, so the program trusts nothing it
// says: an answer of any other shape, or a number outside what the program asked for,
// refuses the font.

#include <cstdint>

inline constexpr char kFontWireMagic[4] = {'V', 'F', 'N', 'T'};
// The characters rasterised: Basic Latin and Latin-1, as the built-in font has them.
inline constexpr uint32_t kFontWireFirst = 0x20;
inline constexpr uint32_t kFontWireLast = 0xFF;
inline constexpr int kFontWireMaxGlyphs = int(kFontWireLast - kFontWireFirst + 1);
// Larger files are no font a pack would ship: the program hands none over, the
// rasteriser takes none.
inline constexpr uint64_t kFontWireMaxBytes = uint64_t(64) << 20;

struct FontWireHeader {
    char magic[4];
    int32_t error; // 0, or the rasteriser's reason for refusing the font (nothing follows)
    int32_t width, height; // the atlas, in pixels
    int32_t glyphs;
    float ascent, descent; // pixels from the line's top to the baseline and below it
};

struct FontWireGlyph {
    uint32_t codepoint;
    float advance; // pixels to the next glyph's origin
    float x0, y0; // the glyph's top left from the origin at the line's top
    int32_t x, y, w, h; // its pixels in the atlas; 0 by 0 for a glyph that shows nothing
};

// The rasteriser's exit codes when it gives up before its header.
inline constexpr int kFontRasterBadArguments = 2;
inline constexpr int kFontRasterShortFile = 3;
// Its error when the font can't be built (nothing is rasterised).
inline constexpr int32_t kFontWireUnusable = 1;
