// Fuzz target of the VORL_KEYS and VORL_SCREENSHOT_FRAMES readers.
#include "tests/support/fuzz_target.h"
#include "port/diagnostics/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds the same bytes to both parsers and traps when either list exceeds kMaxDiagnosticEntries;
// exactly that many passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy supplies the terminating null that data lacks; a zero byte inside the input cuts
    // the text short there.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto keys = parse_scripted_keys(text.c_str());
    const auto frames = parse_screenshot_frames(text.c_str());
    if (keys.size() > kMaxDiagnosticEntries || frames.size() > kMaxDiagnosticEntries)
        __builtin_trap();
    return 0;
}
