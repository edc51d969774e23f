// Texts the game reads, with the line breaks its original entry uses.
#include "port/mods/replace/replacements.h"

namespace {

// CR LF when the original has one, else CR when it has a lone CR, else LF.
std::string line_break_of(const std::vector<uint8_t>& original)
{
    bool cr = false;
    for (size_t i = 0; i < original.size(); ++i) {
        if (original[i] != '\r')
            continue;
        if (i + 1 < original.size() && original[i + 1] == '\n')
            return "\r\n";
        cr = true;
    }
    return cr ? "\r" : "\n";
}

} // namespace

ModStatus mod_convert_text(const std::vector<uint8_t>& text, const std::vector<uint8_t>& original,
                           std::vector<uint8_t>& out, std::string& why)
{
    out.clear();
    const std::string brk = line_break_of(original);
    size_t i = text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
    ModStatus status = kModOk;
    for (; i < text.size(); ++i) {
        const uint8_t b = text[i];
        if (b == '\r' || b == '\n') {
            if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out.insert(out.end(), brk.begin(), brk.end());
            continue;
        }
        if (b >= 0x80 && status == kModOk) {
            why = "has non-ASCII characters; the game shows only plain ASCII here";
            status = kModNote;
        }
        out.push_back(b);
    }
    return status;
}
