// Fuzz target of the bounded TIM reading: whatever a picture unpacked from disc data
// holds, a picture accepted is read within its buffer, rectangles, colours and pixels.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstring>
#include <memory>

#include "console/gpu/gpu.h"
#include "game/system/tim_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<u8[]> picture(new u8[size ? size : 1]);
    if (size)
        std::memcpy(picture.get(), data, size);
    TIM_IMAGE tim;
    if (!tim_picture_read(picture.get(), static_cast<u32>(size), &tim))
        return 0;
    RECT rect;
    std::memcpy(&rect, tim.prect, sizeof rect);
    volatile uint32_t sum = 0;
    const u8* pixels = reinterpret_cast<const u8*>(tim.paddr);
    for (size_t i = 0; i < size_t {2} * rect.w * rect.h; i++)
        sum = sum + pixels[i];
    RECT colours;
    if (tim.crect != nullptr)
        std::memcpy(&colours, tim.crect, sizeof colours);
    tim_picture_load_clut(tim, picture.get(), static_cast<u32>(size), 0, 500);
    return 0;
}
