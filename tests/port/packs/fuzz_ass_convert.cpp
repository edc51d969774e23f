// ASS and SSA scripts from the fuzzer: converted to cues; the text also read as one time.
#include "tests/support/fuzz_target.h"
#include "port/packs/pack_media.h"
#include "port/packs/subtitles.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ass_time_parse(text.c_str());
    if (ass_to_srt("k", text.c_str()) > 0)
        subtitle_text_at("k", subtitle_tracks().front().cues.front().start_ms);
    subtitles_free();
    return 0;
}
