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

inline bool hidden_character(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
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
