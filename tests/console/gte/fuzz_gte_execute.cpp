// Random register files and command words through the GTE and the integer entry points of
// the geometry library; the sanitizers report any overflow or out-of-bounds access.
#include "tests/support/fuzz_target.h"
#include "console/geom/geom.h"
#include "console/gte/gte.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t words[66] = {};
    std::memcpy(words, data, size < sizeof(words) ? size : sizeof(words));
    for (int r = 0; r < 32; ++r) {
        GTE_WriteData(words[r], r);
        GTE_WriteControl(words[32 + r], r);
    }
    uint32_t command = words[64];
    GTE_Execute(command);
    GTE_Execute(command ^ 0x80000u);
    for (int r = 0; r < 32; ++r)
        (void)GTE_ReadData(r);

    int32_t a = static_cast<int32_t>(words[64]), b = static_cast<int32_t>(words[65]);
    (void)rsin(a);
    (void)rcos(b);
    (void)ratan2(a, b);
    (void)SquareRoot0(a);
    SetFogNear(a, b);
    SetFogNearFar(a, b, a ^ b);
    SVECTOR r {static_cast<int16_t>(a), static_cast<int16_t>(a >> 16), static_cast<int16_t>(b), 0};
    MATRIX m {};
    RotMatrix(&r, &m);
    RotMatrixYXZ(&r, &m);
    RotMatrixZYX(&r, &m);
    VECTOR v {a, b, a ^ b, 0}, out {};
    ApplyMatrixLV(&m, &v, &out);
    ScaleMatrix(&m, &v);
    return 0;
}
