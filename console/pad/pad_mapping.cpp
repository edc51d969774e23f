// The controller database's lines, checked before SDL parses any of them: the file is
// whatever a player was handed, and SDL's mapping parser is no place to meet a stranger's
// bytes. A line passes only in the grammar the community database is written in.
#include <SDL.h>

#include <array>
#include <cctype>
#include <string>

#include "base/text_shown.h"
#include "console/pad/pad_state.h"

namespace {

// The longest line of the community database is under 400 bytes, its name under 100.
constexpr size_t kMappingLineMax = 1024;
constexpr size_t kMappingNameMax = 128;

constexpr std::array<std::string_view, 21> kButtonKeys = {
    "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder", "rightshoulder",
    "dpup", "dpdown", "dpleft", "dpright", "misc1", "paddle1", "paddle2", "paddle3", "paddle4", "touchpad",
};
constexpr std::array<std::string_view, 6> kAxisKeys = {"leftx", "lefty", "rightx", "righty", "lefttrigger",
                                                       "righttrigger"};

bool known(std::string_view word, const auto& words)
{
    for (std::string_view w : words)
        if (w == word)
            return true;
    return false;
}

// One to three decimal digits, the whole of `text`.
bool small_number(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool hex_digits(std::string_view text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A joystick element: button b3, hat h0.4, axis a2 with an optional half (+a1, -a2) and
// inversion (a3~); or nothing, which leaves the input unbound.
bool element_ok(std::string_view v)
{
    if (v.empty())
        return true;
    if (v.size() > 1 && v[0] == 'b')
        return small_number(v.substr(1));
    if (v.size() > 1 && v[0] == 'h') {
        const size_t dot = v.find('.');
        if (dot == std::string_view::npos || !small_number(v.substr(1, dot - 1)))
            return false;
        return small_number(v.substr(dot + 1));
    }
    if (!v.empty() && (v[0] == '+' || v[0] == '-'))
        v.remove_prefix(1);
    if (!v.empty() && v.back() == '~')
        v.remove_suffix(1);
    return v.size() > 1 && v[0] == 'a' && small_number(v.substr(1));
}

// A word of printable ASCII without the grammar's separators, as a platform's name is.
bool plain_words(std::string_view v)
{
    if (v.empty() || v.size() > 32)
        return false;
    for (char c : v)
        if (c < ' ' || c > '~' || c == ',' || c == ':')
            return false;
    return true;
}

// A hint SDL checks before it takes the mapping: hint:!SDL_NAME:=1.
bool hint_ok(std::string_view v)
{
    if (!v.empty() && v[0] == '!')
        v.remove_prefix(1);
    const size_t eq = v.find(":=");
    if (eq == 0 || eq == std::string_view::npos || eq + 2 == v.size())
        return false;
    for (char c : v.substr(0, eq))
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    for (char c : v.substr(eq + 2))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool field_ok(std::string_view field)
{
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view key = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    if (key == "platform")
        return plain_words(value);
    if (key == "hint")
        return hint_ok(value);
    if (key == "crc")
        return hex_digits(value, 4);
    if (key == "sdk>=" || key == "sdk<=")
        return small_number(value);
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
        key.remove_prefix(1);
        return known(key, kAxisKeys) && element_ok(value);
    }
    return (known(key, kButtonKeys) || known(key, kAxisKeys)) && element_ok(value);
}

// The value of the line's "platform:" field, empty when it has none.
std::string_view platform_of(std::string_view line)
{
    const size_t at = line.find(",platform:");
    if (at == std::string_view::npos)
        return {};
    const std::string_view rest = line.substr(at + 10);
    return rest.substr(0, rest.find(','));
}

} // namespace

bool pad_mapping_line_ok(std::string_view line)
{
    if (line.size() > kMappingLineMax)
        return false;
    size_t comma = line.find(',');
    if (comma == std::string_view::npos || !hex_digits(line.substr(0, comma), 32))
        return false;
    line.remove_prefix(comma + 1);
    comma = line.find(',');
    if (comma == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(0, comma);
    if (name.empty() || name.size() > kMappingNameMax || text_shown(name) != name)
        return false;
    line.remove_prefix(comma + 1);
    int fields = 0;
    while (!line.empty()) {
        comma = line.find(',');
        const std::string_view field = line.substr(0, comma);
        if (!field_ok(field))
            return false;
        ++fields;
        line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
    }
    return fields > 0;
}

PadMappingCount pad_add_mapping_text(std::string_view text)
{
    PadMappingCount count;
    int lines = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        if (++lines > kPadMappingLinesMax || !pad_mapping_line_ok(line)) {
            ++count.dropped;
            continue;
        }
        const std::string_view platform = platform_of(line);
        if (!platform.empty() && platform != SDL_GetPlatform())
            continue;
        if (SDL_GameControllerAddMapping(std::string(line).c_str()) > 0)
            ++count.added;
    }
    return count;
}
