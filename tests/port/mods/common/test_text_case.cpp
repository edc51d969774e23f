// A mod's texts on their way to a terminal: control bytes escaped, everything else kept.
#include <gtest/gtest.h>

#include <string>

#include "port/mods/common/text_case.h"

namespace {

TEST(TextShown, ControlBytesBecomeEscapes)
{
    const struct {
        std::string text;
        const char* shown;
        const char* shown_lines;
    } cases[] = {
        {"Big font", "Big font", "Big font"},
        {"", "", ""},
        // A title change, a screen clear and a forged line.
        {"\x1B]0;owned\x07\x1B[2J\r[mods] all ok", "\\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok",
         "\\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok"},
        {"a\nb\tc", "a\\x0Ab\\x09c", "a\nb\\x09c"},
        {"\n\n", "\\x0A\\x0A", "\n\n"},
        {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
        {"del\x7F" "\x1F", "del\\x7F\\x1F", "del\\x7F\\x1F"},
        // Letters of other scripts, and bytes that are no UTF-8, pass as they are.
        {"caf\xC3\xA9 \xE6\x97\xA5 \xFF\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xFF\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xFF\x80"},
        {"\\x1B", "\\x1B", "\\x1B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(text_shown(c.text), c.shown);
        EXPECT_EQ(text_shown_lines(c.text), c.shown_lines);
    }
}

} // namespace
