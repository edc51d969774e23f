// Any bytes into the unpacker; the same bytes packed must come back unchanged.
#include "tests/support/fuzz_target.h"
#include <cstdlib>
#include <cstring>

#include "codec/napk.h"

// Unpacks the input as it stands, where null is an accepted answer, then packs and unpacks inputs
// of up to 4096 bytes, where null or any difference aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t n = 0;
    if (uint8_t* out = napk_unpack(data, size, &n))
        std::free(out);

    if (size > 4096)
        return 0;
    size_t packed_len = 0;
    uint8_t* packed = napk_pack(data, size, &packed_len);
    if (!packed)
        std::abort();
    size_t back_len = 0;
    uint8_t* back = napk_unpack(packed, packed_len, &back_len);
    // An empty input may come with a null pointer, which memcmp must not get.
    if (!back || back_len != size || (size && std::memcmp(back, data, size) != 0))
        std::abort();
    std::free(back);
    std::free(packed);
    return 0;
}
