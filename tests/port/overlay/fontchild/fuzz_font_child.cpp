// Fuzz target: a pack's font handed to the font rasteriser as the overlay hands it, and
// the answer judged as the overlay judges it. Every input is either refused or comes back
// as an atlas whose glyphs all lie inside it; the rasteriser is its own process, so a
// crafted font that breaks FreeType breaks that process, and a sanitizer report here is a
// fault of the program's. Input: the font file. The seeds are DejaVu fonts with their
// metrics changed, made at build time (make_font_seeds.py).
#include "tests/support/fuzz_target.h"
#include "port/overlay/fontchild/font_child.h"
#include "port/overlay/fontchild/font_wire.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    font_child_use(VORL_FONT_RASTERIZER);
    // A font that keeps the rasteriser busy costs a run this long, not the whole budget.
    font_child_set_deadline_ms(5000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FontChildAtlas atlas;
    std::string why;
    if (!font_child_rasterize(data, size, 48, &atlas, why)) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (atlas.coverage.size() != size_t(atlas.width) * size_t(atlas.height) || atlas.glyphs.empty())
        std::abort();
    for (const FontChildGlyph& g : atlas.glyphs)
        if (g.codepoint < kFontWireFirst || g.codepoint > kFontWireLast || g.x < 0 || g.y < 0 || g.w < 0 ||
            g.h < 0 || g.x + g.w > atlas.width || g.y + g.h > atlas.height)
            std::abort();
    return 0;
}
