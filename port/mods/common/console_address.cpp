// The one rule for console addresses that mods name.
#include "port/mods/common/console_address.h"

#include <algorithm>

// Splits the address into segment view and offset, and writes the result only on success.
bool console_ram_offset(uint64_t address, uint64_t length, uint32_t* offset)
{
    if (address >= uint64_t {1} << 32)
        return false;
    const uint64_t view = address >> 29;
    const uint64_t within = address & 0x1FFFFFFF;
    // Testing within first keeps the subtraction from wrapping, so even a huge length is refused.
    if ((view != 0 && view != 4 && view != 5) || within >= kArenaSize ||
        std::max<uint64_t>(length, 1) > kArenaSize - within)
        return false;
    *offset = static_cast<uint32_t>(within);
    return true;
}
