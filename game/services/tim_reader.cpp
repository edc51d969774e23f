// The TIM cursor: pictures in memory described one after another, as the console's
// OpenTIM and ReadTIM did. No size travels with the address, so the block lengths are
// trusted as the console trusted them; callers that know their buffer check the record.
#include <cstdint>
#include <cstring>

#include "game/services/host_services.h"
#include "base/tim_layout.h"

namespace {

const uint8_t* s_cursor;

template <typename T> T* at(const uint8_t* p) { return reinterpret_cast<T*>(const_cast<uint8_t*>(p)); }

} // namespace

int OpenTIM(const void* address)
{
    s_cursor = static_cast<const uint8_t*>(address);
    return 0;
}

TIM_IMAGE* ReadTIM(TIM_IMAGE* record)
{
    const uint8_t* tim = s_cursor;
    if (tim == nullptr || tim[0] != 0x10)
        return nullptr;
    BaseTimLayout layout;
    base_tim_walk(tim, SIZE_MAX, 4, BaseTimRounding::whole_words, &layout);
    record->mode = layout.flags;
    if (layout.has_clut) {
        record->crect = at<RECT>(tim + layout.clut_block + 4);
        record->caddr = at<uint32_t>(tim + layout.clut_block + 12);
    } else {
        record->crect = nullptr;
        record->caddr = nullptr;
    }
    const uint8_t* image = tim + layout.image_block;
    record->prect = at<RECT>(image + 4);
    record->paddr = at<uint32_t>(image + 12);
    s_cursor = image + layout.image_length;
    return record;
}
