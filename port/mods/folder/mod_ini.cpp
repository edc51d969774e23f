#include <string>
#include <string_view>

#include "port/mods/folder/mods_folder.h"
#include "port/mods/common/text_case.h"

namespace {

std::string_view trim(std::string_view s)
{
    const char* blanks = " \t\r";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// A version is a short label beside the mod's name on one line of every list, and the
// name labels every line of the mod's log: a longer one is cut (between whole UTF-8
// characters) and shows it was.
constexpr size_t kVersionShown = 32;
constexpr size_t kNameShown = 64;

std::string shortened(std::string_view value, size_t most)
{
    if (value.size() <= most)
        return std::string(value);
    size_t cut = most - 3;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(value.substr(0, cut)) + "...";
}

void apply_line(std::string_view line, Mod& mod)
{
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#')
        return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string key = str_lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "name") {
        mod.name = shortened(value, kNameShown);
    } else if (key == "author") {
        mod.author = value;
    } else if (key == "version") {
        mod.version = shortened(value, kVersionShown);
    } else if (key == "description") {
        if (!mod.description.empty())
            mod.description += '\n';
        mod.description += value;
    }
}

} // namespace

void mod_ini_apply(std::string_view text, Mod& mod)
{
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (true) {
        const size_t nl = text.find('\n');
        apply_line(text.substr(0, nl), mod);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}
