// Text from strangers is shown as printable UTF-8 only: controls of both sets, bytes of no
// valid character (overlong forms of ESC and CSI among them), the marks that turn text
// around and invisible characters are escaped; letters of every script stay.
#include "base/text_shown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/printable.h"

TEST(TextShown, OnlyPrintableUtf8Stays)
{
    const struct {
        std::string text;
        const char* shown; // one line
        const char* shown_lines; // line feeds kept
    } cases[] = {
        {"", "", ""},
        {"plain é 日本 🎮", "plain é 日本 🎮", "plain é 日本 🎮"},
        // A title change, a screen clear and a forged line.
        {"\x1B]0;owned\x07\x1B[2J\r[mods] all ok", "\\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok",
         "\\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok"},
        {"a\nb\tc", "a\\x0Ab\\x09c", "a\nb\\x09c"},
        {"\n\n", "\\x0A\\x0A", "\n\n"},
        {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
        {"del\x7F\x1F", "del\\x7F\\x1F", "del\\x7F\\x1F"},
        {"csi \xC2\x9B" "31m", "csi \\u{9B}31m", "csi \\u{9B}31m"},
        {"raw \x9B" "31m", "raw \\x9B31m", "raw \\x9B31m"},
        {"nel \xC2\x85", "nel \\u{85}", "nel \\u{85}"},
        {"\xE2\x80\xAE" "txt.exe", "\\u{202E}txt.exe", "\\u{202E}txt.exe"},
        {"rlm \xE2\x80\x8F lri \xE2\x81\xA6 bom \xEF\xBB\xBF", "rlm \\u{200F} lri \\u{2066} bom \\u{FEFF}",
         "rlm \\u{200F} lri \\u{2066} bom \\u{FEFF}"},
        {"ls \xE2\x80\xA8 nc \xEF\xBF\xBF tag \xF3\xA0\x80\x81", "ls \\u{2028} nc \\u{FFFF} tag \\u{E0001}",
         "ls \\u{2028} nc \\u{FFFF} tag \\u{E0001}"},
        // Overlong ESC and CSI: a lax decoder would take them for the controls.
        {"\xC0\x9B\xE0\x80\x9B\xC1\x9B", "\\xC0\\x9B\\xE0\\x80\\x9B\\xC1\\x9B", "\\xC0\\x9B\\xE0\\x80\\x9B\\xC1\\x9B"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80 cut \xE6\x97", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80 cut \\xE6\\x97",
         "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80 cut \\xE6\\x97"},
        {"past \xF4\x90\x80\x80 ff \xFF\x80", "past \\xF4\\x90\\x80\\x80 ff \\xFF\\x80",
         "past \\xF4\\x90\\x80\\x80 ff \\xFF\\x80"},
        {"\\x1B", "\\x1B", "\\x1B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(text_shown(c.text), c.shown);
        EXPECT_EQ(text_shown_lines(c.text), c.shown_lines);
        EXPECT_EQ(printable::fault(text_shown(c.text), false), "");
        EXPECT_EQ(printable::fault(text_shown_lines(c.text)), "");
    }
}

// The characters Unicode says to show as nothing, which a reader would not see: fillers,
// variation selectors, joiners, musical formatting, each escaped.
TEST(TextShown, DefaultIgnorableCharactersAreEscaped)
{
    std::vector<char32_t> invisible(std::begin(printable::kInvisible), std::end(printable::kInvisible));
    for (char32_t c : {0xFE00, 0xFE0F, 0x1D173, 0x1D17A, 0xE01EF, 0xE0FFF})
        invisible.push_back(c);
    for (char32_t c : invisible) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "a\\u{%X}b", unsigned(c));
        const std::string text = "a" + printable::utf8_of(c) + "b";
        EXPECT_EQ(text_shown(text), expected);
        EXPECT_EQ(printable::fault(text_shown(text), false), "") << expected;
    }
    // Their neighbours are letters, and stay.
    const std::string letters = printable::utf8_of(0x1161) + printable::utf8_of(0xFFA1) + printable::utf8_of(0x3165);
    EXPECT_EQ(text_shown(letters), letters);
}

// Every single byte and every two-byte sequence: the judge of another decoder finds no
// byte that is not printable.
TEST(TextShown, EveryShortSequenceComesOutPrintable)
{
    for (unsigned a = 0; a < 256; a++) {
        for (unsigned b = 0; b < 256; b++) {
            const std::string text {char(a), char(b), '\xBF'};
            const std::string fault = printable::fault(text_shown(text), false);
            ASSERT_EQ(fault, "") << a << " " << b;
        }
    }
}
