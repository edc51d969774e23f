#include "base/text_shown.h"

#include <cstdio>

#include "base/default_ignorable.gen.h"

namespace {

// Characters a terminal doesn't show as themselves: C1 controls, line and paragraph
// separators, the annotation marks and noncharacters, and (from Unicode's own data) every
// character Unicode says to show as nothing: invisible formatting, the marks and overrides
// that turn text around, fillers and variation selectors. C0 controls and DEL are bytes
// below 0x80.
constexpr char32_t kHidden[][2] = {
    {0x80, 0x9F}, {0x2028, 0x2029}, {0xFDD0, 0xFDEF}, {0xFFF9, 0xFFFB},
};

bool in_ranges(char32_t c, const auto& ranges)
{
    for (const auto& range : ranges)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

bool hidden(char32_t c)
{
    if ((c & 0xFFFE) == 0xFFFE) // U+FFFE, U+FFFF and their likes in every plane
        return true;
    return in_ranges(c, kHidden) || in_ranges(c, kDefaultIgnorable);
}

// The character UTF-8 spells at the start of text and its length in bytes; 0 for a
// byte that begins none (a stray continuation, an overlong form, a surrogate, past
// U+10FFFF, cut short).
size_t utf8_character(std::string_view text, char32_t* out)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *out = c;
    return length;
}

void append_escape(std::string& out, const char* format, unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// A line's text (no line feed kept) as shown.
void append_shown(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        char32_t c = 0;
        const size_t length = byte >= 0x80 ? utf8_character(text.substr(i), &c) : 0;
        if (length == 0) {
            append_escape(out, "\\x%02X", byte);
            i++;
        } else if (hidden(c)) {
            append_escape(out, "\\u{%X}", static_cast<unsigned>(c));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

} // namespace

std::string text_shown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_shown(out, text);
    return out;
}

std::string text_shown_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const size_t feed = text.find('\n');
        append_shown(out, text.substr(0, feed));
        if (feed == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(feed + 1);
    }
}
