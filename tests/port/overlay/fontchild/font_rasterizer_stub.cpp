// A stand-in for the font rasteriser that misbehaves on cue, for the tests of what the
// program does when its rasteriser dies, hangs or talks nonsense. It takes the real one's
// arguments and input; an input beginning "STUB:" and a word and a newline gets that
// misbehaviour: die (a segmentation fault), early (ends before answering), garbage (bytes
// of no answer), late (answers nothing for a minute), unusable (refuses the font), short
// (half its atlas, then ends), or the real answer for the font after the newline with one
// thing changed: outside (a glyph's pixels past the atlas's right edge), nan (the ascent
// not a number), advance (an advance of a billion pixels), huge (an atlas a million pixels
// wide), twice (a character twice), range (a character outside the range), negative (a
// glyph of -1 pixels), bigglyph (a glyph 300 pixels wide), tall (many glyphs each as tall
// as a glyph may be), count=N (N glyphs said: up to one more than the range has, that many
// sent, the last repeated; more than that, only the font's own sent after the header).
// Any other input is rasterised as the real rasteriser does, without its confinement.
#include "port/overlay/fontchild/font_raster.h"

#include "base/fd_io.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void put(const void* data, size_t size)
{
    if (!write_full(STDOUT_FILENO, data, size))
        _exit(1);
}

// The first glyph that shows something.
FontWireGlyph& visible(FontRaster& r)
{
    for (FontWireGlyph& g : r.glyphs)
        if (g.w > 0)
            return g;
    _exit(4);
}

void change(const std::string& mode, FontRaster& r)
{
    FontWireHeader& h = r.header;
    if (mode == "outside")
        visible(r).x = h.width - visible(r).w + 1;
    else if (mode == "nan")
        h.ascent = std::nanf("");
    else if (mode == "advance")
        r.glyphs[0].advance = 1e9f;
    else if (mode == "huge")
        h.width = 1 << 20;
    else if (mode == "twice")
        r.glyphs[1].codepoint = r.glyphs[0].codepoint;
    else if (mode == "range")
        r.glyphs[0].codepoint = kFontWireLast + 1;
    else if (mode == "negative")
        visible(r).w = -1;
    else if (mode == "bigglyph")
        visible(r).w = 300;
    else if (mode == "tall")
        for (FontWireGlyph& g : r.glyphs) {
            g.x = g.y = 0;
            g.w = std::min(h.width, 256);
            g.h = std::min(h.height, 256);
        }
}

// The count said in the header; the glyphs sent match it while that can be sent.
void recount(const std::string& mode, FontRaster& r)
{
    const long count = std::strtol(mode.c_str() + 6, nullptr, 10);
    r.header.glyphs = int32_t(count);
    if (count < 0 || count > kFontWireMaxGlyphs + 1)
        return;
    while (long(r.glyphs.size()) < count)
        r.glyphs.push_back(r.glyphs.back());
    r.glyphs.resize(size_t(count));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return kFontRasterBadArguments;
    const uint64_t size = std::strtoull(argv[1], nullptr, 10);
    const int pixels = std::atoi(argv[2]);
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!bytes || read_full(STDIN_FILENO, bytes, size) != ssize_t(size))
        return kFontRasterShortFile;
    const char* newline = size > 5 ? static_cast<const char*>(std::memchr(bytes, '\n', size)) : nullptr;
    if (std::memcmp(bytes, "STUB:", size < 5 ? size : 5) != 0 || !newline)
        font_raster_answer(font_raster_build(bytes, size, pixels));
    const std::string mode(reinterpret_cast<const char*>(bytes) + 5, newline);
    const auto* font = reinterpret_cast<const uint8_t*>(newline + 1);
    const uint64_t font_size = size - uint64_t(font - bytes);
    if (mode == "die") {
        ::signal(SIGSEGV, SIG_DFL); // past a sanitizer's handler
        ::kill(::getpid(), SIGSEGV);
    }
    if (mode == "early")
        _exit(0);
    if (mode == "garbage") {
        const char words[] = "no atlas at all, only words, words and more words: nothing else here";
        put(words, sizeof words);
        _exit(0);
    }
    if (mode == "late") {
        ::sleep(60);
        _exit(0);
    }
    FontRaster raster = font_raster_build(font, font_size, pixels);
    if (mode == "unusable")
        raster.header.error = kFontWireUnusable;
    if (mode == "short") {
        put(&raster.header, sizeof raster.header);
        put(raster.glyphs.data(), raster.glyphs.size() * sizeof(FontWireGlyph));
        put(raster.atlas.data(), raster.atlas.size() / 2);
        _exit(0);
    }
    if (mode.rfind("count=", 0) == 0)
        recount(mode, raster);
    else
        change(mode, raster);
    font_raster_answer(raster);
}
