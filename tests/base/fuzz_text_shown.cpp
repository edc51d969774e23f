// Any bytes, and any bytes with each invisible character set into them: what the log's
// sink shows of them is printable UTF-8, line feeds aside, and as a single line not even
// those.
#include "tests/support/fuzz_target.h"
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text_shown.h"
#include "tests/support/printable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto judge = [](std::string_view t) {
        if (!printable::fault(text_shown(t), false).empty() || !printable::fault(text_shown_lines(t)).empty())
            std::abort();
    };
    judge(text);
    const size_t at = size > 0 ? data[0] % (size + 1) : 0;
    for (char32_t c : printable::kInvisible)
        judge(std::string(text.substr(0, at)) + printable::utf8_of(c) + std::string(text.substr(at)));
    for (char32_t c : {0xFE00, 0xFE0F, 0x1D173, 0x1D17A})
        judge(std::string(text.substr(0, at)) + printable::utf8_of(c) + std::string(text.substr(at)));
    return 0;
}
