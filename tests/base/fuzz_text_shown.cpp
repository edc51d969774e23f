// Any bytes: what the log's sink shows of them is printable UTF-8, line feeds aside, and
// as a single line not even those.
#include "tests/support/fuzz_target.h"
#include <cstdlib>
#include <string_view>

#include "base/text_shown.h"
#include "tests/support/printable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!printable::fault(text_shown(text), false).empty() || !printable::fault(text_shown_lines(text)).empty())
        std::abort();
    return 0;
}
