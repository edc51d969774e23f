// Cue sheets: the text that names a disc's raw image and how its first track is laid out.
// One reader serves the drive's "IMAGE.CUE" and the import's chosen sheet alike.
#pragma once

#include <string_view>

// What a sheet says of its first image.
struct CdCue {
    // The name on the first FILE line that gives one: between the line's first and last
    // double quote, or a bare word without blanks. A view into the parsed text.
    std::string_view file;
    // The first TRACK after that FILE and before the next one: its number (0 when there
    // is none), its mode (1 or 2; 0 for AUDIO) and its sector size (2048, 2336 or 2352;
    // 0 when the track's type is one this reader does not know).
    int track = 0;
    int mode = 0;
    int sector_size = 0;
};

// Reads a sheet: lines end at '\n' (a '\r' before it, and a NUL with all behind it on
// the line, are dropped), keywords match in any case and may be indented, a leading
// byte-order mark is skipped, REM and every other line are passed over. True when a
// FILE line gave a name.
bool cd_cue_parse(std::string_view text, CdCue* out);
