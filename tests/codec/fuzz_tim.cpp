// Any bytes as a TIM: parse, convert with a few palettes, then write a picture made from
// the same bytes back into it.
#include "tests/support/fuzz_target.h"
#include <cstdlib>
#include <vector>

#include "codec/tim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TimInfo info;
    if (!tim_parse(data, size, &info))
        return 0;
    for (int palette : {0, 1, info.clut_height})
        if (uint8_t* rgba = tim_to_rgba(data, size, &info, palette))
            std::free(rgba);

    std::vector<uint8_t> tim(data, data + size);
    std::vector<uint8_t> picture(size_t(info.width) * size_t(info.height) * 4);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = data[(i * 7) % size];
    char msg[128];
    int rc = tim_from_rgba(tim.data(), tim.size(), &info, picture.data(), msg, sizeof msg);
    if (rc < 0 || rc > 1)
        std::abort();
    // the header and shape never change
    TimInfo again;
    if (!tim_parse(tim.data(), tim.size(), &again) || again.image_offset != info.image_offset ||
        again.width != info.width || again.height != info.height)
        std::abort();
    return 0;
}
