// Whether a text is what a terminal shows as itself: valid UTF-8 (judged by the C
// library's own decoder under C.UTF-8, not by the program's) of no control character
// (C0, DEL, C1), no mark or override that turns text around, no invisible formatting.
// Line feeds are allowed where lines are.
#pragma once

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace printable {

// The characters a terminal shows as nothing that a reader may not notice: fillers,
// variation selectors, joiners and formatting of every plane.
inline constexpr char32_t kInvisible[] = {
    0x34F, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x180B, 0x180C, 0x3164, 0xFFA0, 0xE0100,
};

inline bool hidden_character(char32_t c)
{
    for (char32_t invisible : kInvisible)
        if (c == invisible)
            return true;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1D173 && c <= 0x1D17A);
}

// UTF-8 of a character.
inline std::string utf8_of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
        out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Empty when text is printable, else what is wrong and where.
inline std::string fault(std::string_view text, bool lines_allowed = true)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr)
        return "no C.UTF-8 locale to judge with";
    const locale_t before = uselocale(utf8);
    std::string problem;
    std::mbstate_t state {};
    for (size_t i = 0; i < text.size() && problem.empty();) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == size_t(-1) || n == size_t(-2) || n == 0) {
            problem = "no UTF-8 at byte " + std::to_string(i);
        } else if (hidden_character(char32_t(c)) && !(lines_allowed && c == L'\n')) {
            problem = "character " + std::to_string(unsigned(c)) + " at byte " + std::to_string(i);
        } else {
            i += n;
        }
    }
    uselocale(before);
    freelocale(utf8);
    return problem;
}

} // namespace printable
