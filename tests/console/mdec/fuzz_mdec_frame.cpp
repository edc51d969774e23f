// Fuzz target over movie frames. The input's first five bytes choose the output capacity
// and MDEC mode, the two quantisers and the code count; the rest is the bitstream. The
// frame is decoded to run-length codes and on to pixels, through both entry points of
// the variable-length half; the raw input is also fed straight to the MDEC as a stream.
#include "tests/support/fuzz_target.h"
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint16_t> table = mdectest::run_level_table();
    static bool built = false;
    if (!built) {
        mdec_vlc_build(table.data());
        built = true;
    }
    if (size < 5)
        return 0;
    const unsigned control = data[0];
    const int32_t n = data[3] | data[4] << 8;
    std::vector<uint8_t> frame = {data[1], data[2], 0x00, 0x38, 0, 0, 0, 0};
    std::memcpy(frame.data() + 4, &n, 4);
    frame.insert(frame.end(), data + 5, data + size);

    std::vector<uint32_t> rl((size_t)(control & 0x3F) * 64 + 1);
    std::vector<uint8_t> pixels(4096);
    if (mdec_vlc_decode(frame.data(), frame.size(), rl.data(), rl.size()) > 0) {
        DecDCTReset(0);
        DecDCTin(rl.data(), (int)(control >> 6));
        DecDCTout(pixels.data(), (int)pixels.size() / 4);
    }
    mdec_vlc_decode_codes(frame.data() + 4, frame.size() - 4, data[1], data[2], rl.data(), rl.size());

    DecDCTReset(control & 1);
    mdec_dct_in_sized(data + 1, size - 1, (int)(control >> 6));
    DecDCTout(pixels.data(), (int)pixels.size() / 4);
    return 0;
}
