// The one reader of cue sheets, line by line: what each kind of line gives, and what no
// line can make it give.
#include "console/cd/cd_cue_sheet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CueCase {
    std::string text;
    bool named;
    std::string file;
    int track;
    int mode;
    int sector_size;
};

const std::string kLong(5000, 'n');

const CueCase kCases[] = {
    // File names, quoted or bare.
    {"FILE \"disc1.bin\" BINARY\n  TRACK 01 MODE2/2352\n", true, "disc1.bin", 1, 2, 2352},
    {"FILE disc1.bin BINARY\n  TRACK 01 MODE2/2352\n", true, "disc1.bin", 1, 2, 2352},
    {"FILE \"Quorvane (Disc 1) [v1.0].bin\" BINARY\n", true, "Quorvane (Disc 1) [v1.0].bin", 0, 0, 0},
    {"FILE \"a \"b\".bin\" BINARY\n", true, "a \"b\".bin", 0, 0, 0},
    {"FILE \"x.bin BINARY\nFILE \"y.bin\" BINARY\n  TRACK 02 MODE1/2048\n", true, "y.bin", 2, 1, 2048},
    {"FILE \"\" BINARY\n  TRACK 01 MODE2/2352\n", false, "", 0, 0, 0},
    {"FILE disc.bin", true, "disc.bin", 0, 0, 0},
    // File types: the track is read whatever the byte order the sheet gives.
    {"FILE \"d.bin\" MOTOROLA\n  TRACK 01 MODE2/2352\n", true, "d.bin", 1, 2, 2352},
    {"FILE \"d.bin\" WAVE\n  TRACK 01 AUDIO\n", true, "d.bin", 1, 0, 2352},
    // Track types.
    {"FILE d.bin BINARY\n  TRACK 01 MODE1/2352\n", true, "d.bin", 1, 1, 2352},
    {"FILE d.bin BINARY\n  TRACK 01 MODE1/2048\n", true, "d.bin", 1, 1, 2048},
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/2336\n", true, "d.bin", 1, 2, 2336},
    {"FILE d.bin BINARY\n  TRACK 01 AUDIO\n", true, "d.bin", 1, 0, 2352},
    {"FILE d.bin BINARY\n  TRACK 01 CDG\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE3/2352\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/2353\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/abcd\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01\n", true, "d.bin", 1, 0, 0},
    {"FILE d.bin BINARY\n  TRACK\n", true, "d.bin", 0, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 00 MODE2/2352\n", true, "d.bin", 0, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 100 MODE2/2352\n", true, "d.bin", 0, 0, 0},
    {"FILE d.bin BINARY\n  TRACK -1 MODE2/2352\n", true, "d.bin", 0, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 1x MODE2/2352\n", true, "d.bin", 0, 0, 0},
    {"file d.bin binary\n  track 03 mode2/2352\n", true, "d.bin", 3, 2, 2352},
    // Indexes, pregaps and the track on the FILE line itself.
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n", true, "d.bin", 1,
     2, 2352},
    {"FILE d.bin BINARY\n    INDEX 01 00:00:00\n  TRACK 01 MODE2/2352\n", true, "d.bin", 1, 2, 2352},
    {"FILE  \"x.img\" BINARY TRACK 01 MODE2/2352", true, "x.img", 1, 2, 2352},
    // Line ends.
    {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n", true, "d.bin", 1, 1, 2048},
    {"FILE d.bin\r\n  TRACK 01 MODE2/2352\r\n", true, "d.bin", 1, 2, 2352},
    {"\xEF\xBB\xBF" "FILE \"d.bin\" BINARY\n", true, "d.bin", 0, 0, 0},
    {std::string("FILE \"x.bin\"\0\"y.bin\"\n  TRACK 01 MODE2/2352\n", 43), true, "x.bin", 1, 2, 2352},
    // Comments and other lines.
    {"REM GENRE \"Game\"\nREM TRACK 09 AUDIO\n  FILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2352\n", true, "x.bin", 1, 2,
     2352},
    {"FILE x.bin BINARY\nREM TRACK 09 AUDIO\n  TRACK 01 MODE2/2352\n", true, "x.bin", 1, 2, 2352},
    {"CATALOG 0000000000000\nPERFORMER \"x\"\n\tFile\tx.bin\tBINARY\n", true, "x.bin", 0, 0, 0},
    // No FILE line, or none that names anything.
    {"", false, "", 0, 0, 0},
    {"REM nothing\n", false, "", 0, 0, 0},
    {"  TRACK 01 MODE2/2352\n", false, "", 0, 0, 0},
    {"FILENAME \"x.bin\"\nFILE\nFILE \n", false, "", 0, 0, 0},
    {"\x01\xff garbage \"\"\" TRACK\n\n\n", false, "", 0, 0, 0},
    // Overlong lines hide nothing behind them, and a long name comes back whole.
    {"REM " + kLong + "\nFILE d.bin BINARY\n  TRACK 01 MODE2/2352\n", true, "d.bin", 1, 2, 2352},
    {"FILE \"" + kLong + "\" BINARY\n", true, kLong, 0, 0, 0},
    {"FILE d.bin BINARY\n  TRACK 01 MODE2/2352 " + kLong + "\n", true, "d.bin", 1, 2, 2352},
    // Two images: the first one's name and track, never the second's.
    {"FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\nFILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n", true, "one.bin", 1,
     2, 2352},
    {"FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n", true, "one.bin", 0, 0, 0},
    {"  TRACK 05 AUDIO\nFILE \"one.bin\" BINARY\n  TRACK 01 MODE1/2048\n", true, "one.bin", 1, 1, 2048},
};

TEST(CdCueParse, LineTable)
{
    for (const CueCase& c : kCases) {
        CdCue cue;
        cue.track = -7; // an unnamed sheet leaves the record as it was
        const bool named = cd_cue_parse(c.text, &cue);
        const std::string shown = c.text.substr(0, 80);
        EXPECT_EQ(named, c.named) << shown;
        if (!named) {
            EXPECT_EQ(cue.track, -7) << shown;
            continue;
        }
        EXPECT_EQ(std::string(cue.file), c.file) << shown;
        EXPECT_EQ(cue.track, c.track) << shown;
        EXPECT_EQ(cue.mode, c.mode) << shown;
        EXPECT_EQ(cue.sector_size, c.sector_size) << shown;
    }
}

// Any text at all: the name is a piece of the text itself, without blanks at its ends
// when bare, and the track's fields keep to the values a sheet can give.
TEST(CdCueParse, AnyTextGivesAPieceOfItself)
{
    const char alphabet[] = "FILE \"TRACK MODE2/2352 AUDIO REM\r\n\t\0x01";
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = int(seed % 64);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        seed = seed * 1103515245u + 12345u;
        CdCue cue;
        if (!cd_cue_parse(text, &cue))
            continue;
        ASSERT_FALSE(cue.file.empty()) << text;
        ASSERT_GE(cue.file.data(), text.data());
        ASSERT_LE(cue.file.data() + cue.file.size(), text.data() + text.size());
        ASSERT_EQ(cue.file.find('\n'), std::string_view::npos) << text;
        ASSERT_EQ(cue.file.find('\0'), std::string_view::npos) << text;
        ASSERT_TRUE(cue.track >= 0 && cue.track <= 99) << text;
        ASSERT_TRUE(cue.mode >= 0 && cue.mode <= 2) << text;
        ASSERT_TRUE(cue.sector_size == 0 || cue.sector_size == 2048 || cue.sector_size == 2336 ||
                    cue.sector_size == 2352)
            << text;
    }
}

} // namespace
