#pragma once

// Fonts for the tests of the font rasteriser, made at test time from DejaVu Sans
// (fonts-dejavu-core): the font as it is, and the font with its vertical metrics set to
// what a stranger chooses.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace font_fixture {

inline const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file's bytes; empty when it can't be read.
inline std::vector<uint8_t> read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline void put16(std::vector<uint8_t>& b, size_t at, int v)
{
    b[at] = uint8_t(unsigned(v) >> 8);
    b[at + 1] = uint8_t(v);
}

// The offset of the table `tag` in a TrueType file, 0 when it has none.
inline size_t table(const std::vector<uint8_t>& font, const char* tag)
{
    if (font.size() < 12)
        return 0;
    const size_t count = size_t(font[4]) << 8 | font[5];
    for (size_t i = 0; i < count && 12 + 16 * (i + 1) <= font.size(); ++i) {
        const size_t record = 12 + 16 * i;
        if (std::string(font.begin() + long(record), font.begin() + long(record) + 4) == tag)
            return be32(font, record + 8);
    }
    return 0;
}

// The font's ascender and descender, in font units, in every table that says them: the
// horizontal header's, and OS/2's typographic and Windows ones. False when it lacks one.
inline bool set_metrics(std::vector<uint8_t>& font, int ascender, int descender)
{
    const size_t hhea = table(font, "hhea"), os2 = table(font, "OS/2");
    if (!hhea || !os2 || hhea + 8 > font.size() || os2 + 78 > font.size())
        return false;
    put16(font, hhea + 4, ascender);
    put16(font, hhea + 6, descender);
    put16(font, os2 + 68, ascender);
    put16(font, os2 + 70, descender);
    put16(font, os2 + 74, ascender);
    put16(font, os2 + 76, descender);
    return true;
}

// DejaVu Sans with an ascender of 64 and a descender of 0 font units: its glyphs stand
// far outside the lines the builder packs them into.
inline std::vector<uint8_t> squashed()
{
    std::vector<uint8_t> font = read(kDejaVu);
    if (!set_metrics(font, 64, 0))
        font.clear();
    return font;
}

} // namespace font_fixture
