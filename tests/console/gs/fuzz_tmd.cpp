// Random TMD data at the very end of a registered arena: mapping and sorting must never
// read or write outside it.
#include "tests/support/fuzz_target.h"
#include "console/gs/gs.h"

#include <cstdint>
#include <cstring>

namespace {

// Bounds both the arena and the largest input: the fuzz entry drops data longer than this before
// working out where to place it.
constexpr size_t kArenaBytes = 0x400000;

uint8_t* arena()
{
    alignas(64) static uint8_t bytes[kArenaBytes];
    return bytes;
}

void sort(uint32_t* flags, uint32_t attribute)
{
    GsMapModelingData(flags);
    GsDOBJ2 object = {};
    GsLinkObject4(flags + 2, &object, 0);
    // Bit 31 is cleared whatever the input says; the other bits reach the sorter as they came, and
    // the low three also give its shift, 0 to 7.
    object.attribute = attribute & ~0x80000000u;
    static GsOT_TAG tags[16];
    GsOT ot = {4, tags, 0, 0, nullptr};
    GsClearOt(0, 0, &ot);
    GsSortObject4(&object, &ot, static_cast<int>(attribute & 7), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        GsSetArenaBase(arena(), kArenaBytes, 0x80000000u);
        GsInitGraph(320, 240, 0, 0, 0);
        GsSetProjection(1000);
        MATRIX m;
        GsMatrixIdentity(&m);
        m.t[2] = 1000;
        GsSetLsMatrix(&m);
        ready = true;
    }
    // At least two words follow the attribute, so flags + 2 in sort() is at most one past the
    // data.
    if (size < 12)
        return 0;
    uint32_t attribute;
    memcpy(&attribute, data, 4);
    data += 4;
    // Rounds down to whole words: 15 input bytes leave 11 after the attribute, of which 8 are
    // used.
    size = (size - 4) & ~size_t {3};
    if (size > kArenaBytes)
        return 0;
    GsSetWorkBase(0x1000);

    // The data ends exactly where the arena ends, so a read one word past the TMD already leaves
    // the arena.
    uint8_t* end = arena() + kArenaBytes - size;
    memcpy(end, data, size);
    sort(reinterpret_cast<uint32_t*>(end), attribute);
    return 0;
}
