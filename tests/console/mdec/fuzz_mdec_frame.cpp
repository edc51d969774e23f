// Fuzz target over movie frames: the bytes are a variable-length frame (the first byte
// picks the output capacity and the MDEC mode), decoded to run-length codes and then to
// pixels; the same bytes are also fed straight to the MDEC as a run-length stream.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint16_t> table = mdectest::run_level_table();
    static bool built = false;
    if (!built) {
        mdec_vlc_build(table.data());
        built = true;
    }
    if (size < 1)
        return 0;
    const unsigned control = data[0];
    const uint8_t* frame = data + 1;
    const size_t frame_size = size - 1;
    const size_t words = (size_t)(control & 0x3F) * 64 + 1;
    std::vector<uint32_t> rl(words);
    std::vector<uint8_t> pixels(4096);

    int32_t got = mdec_vlc_decode(frame, frame_size, rl.data(), rl.size());
    if (got > 0) {
        DecDCTReset(0);
        DecDCTin(rl.data(), (int)(control >> 6));
        DecDCTout(pixels.data(), (int)pixels.size() / 4);
    }
    mdec_vlc_decode_codes(frame, frame_size, control & 0x3F, control >> 2, rl.data(), rl.size());

    DecDCTReset(control & 1);
    mdec_dct_in_sized(frame, frame_size, (int)(control >> 6));
    DecDCTout(pixels.data(), (int)pixels.size() / 4);
    return 0;
}
