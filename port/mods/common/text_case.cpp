/*
 * Maps ASCII case by adding a fixed distance to the bytes of one letter range, so both directions
 * share a loop: 'A' + 32 is 'a'.
 */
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
