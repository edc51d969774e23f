#pragma once

// The font rasteriser program's work, in steps, so that a test's stand-in can take the
// same steps and misbehave between them. The font's bytes are looked at only inside the
// confinement (port/confine/confine.h).

#include "port/overlay/fontchild/font_wire.h"

#include <cstdint>
#include <vector>

struct FontRaster {
    FontWireHeader header {};
    std::vector<FontWireGlyph> glyphs;
    std::vector<uint8_t> atlas;
};

// Reads the arguments (the file's size and the pixel size), enters the confinement and
// reads the file whole from standard input; ends the process when any of that fails.
const uint8_t* font_raster_take_input(int argc, char** argv, uint64_t* size, int* pixels);

// Rasterises the font with Dear ImGui's FreeType builder, as the overlay would in its own
// atlas; an unusable font gives a header with its error.
FontRaster font_raster_build(const uint8_t* bytes, uint64_t size, int pixels);

// Writes the answer and ends the process (by _exit: nothing is left to flush, and the
// sanitizers' leak check at exit would need system calls the filter refuses).
[[noreturn]] void font_raster_answer(const FontRaster& raster);

// The whole program.
int font_raster_main(int argc, char** argv);
