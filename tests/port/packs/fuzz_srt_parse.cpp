// SRT text from the fuzzer: parsed into a track, then looked up at the cue boundaries.
#include "tests/support/fuzz_target.h"
#include "port/packs/pack_media.h"
#include "port/packs/subtitles.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (srt_parse("k", text.c_str()) > 0) {
        for (const SubtitleCue& c : subtitle_tracks().front().cues) {
            subtitle_text_at("k", c.start_ms);
            subtitle_text_at("k", c.end_ms - 1);
        }
    }
    subtitles_free();
    return 0;
}
