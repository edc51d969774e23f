// The TIM cursor: pictures in memory described one after another, as the console's
// OpenTIM and ReadTIM did. No size travels with the address, so the block lengths are
// trusted as the console trusted them; callers that know their buffer check the record.
#include <cstring>

#include "game/services/host_services.h"
#include "base/byte_order.h"

namespace {

const uint8_t* s_cursor;

// Block lengths count their own length word and are taken in whole words.
uint32_t block_length(const uint8_t* block) { return base_read_le32(block) & ~3u; }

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
    record->mode = base_read_le32(tim + 4);
    const uint8_t* image = tim + 8;
    if (record->mode & 8) {
        record->crect = at<RECT>(tim + 12);
        record->caddr = at<uint32_t>(tim + 20);
        image += block_length(tim + 8);
    } else {
        record->crect = nullptr;
        record->caddr = nullptr;
    }
    record->prect = at<RECT>(image + 4);
    record->paddr = at<uint32_t>(image + 12);
    s_cursor = image + block_length(image);
    return record;
}
