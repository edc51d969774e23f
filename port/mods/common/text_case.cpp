#include "port/mods/common/text_case.h"

namespace {

std::string map_ascii(std::string_view text, char from_first, char from_last, int shift)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= from_first && c <= from_last)
            c = char(c + shift);
    }
    return out;
}

} // namespace

std::string str_lower(std::string_view text) { return map_ascii(text, 'A', 'Z', 'a' - 'A'); }

std::string str_upper(std::string_view text) { return map_ascii(text, 'a', 'z', 'A' - 'a'); }

std::string text_shown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::string text_shown_lines(std::string_view text)
{
    std::string out;
    while (true) {
        const size_t feed = text.find('\n');
        out += text_shown(text.substr(0, feed));
        if (feed == std::string_view::npos)
            return out;
        out += '\n';
        text.remove_prefix(feed + 1);
    }
}
