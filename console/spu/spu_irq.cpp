// The address interrupt: armed by SpuSetIRQ, fired once by a voice, the capture or a
// transfer reaching its address, then silent until armed again.
#include "console/spu/spu_internal.h"

int32_t SpuSetIRQ(int32_t on_off)
{
    SpuLock lock;
    if (on_off == SPU_OFF) {
        spu_common.irq_enabled = 0;
        spu_common.irq_hit = 0;
    } else if (on_off == SPU_ON) {
        if (!spu_common.irq_enabled)
            spu_common.irq_hit = 0;
        spu_common.irq_enabled = 1;
    } else if (on_off == SPU_RESET) {
        spu_common.irq_enabled = 1;
        spu_common.irq_hit = 0;
    }
    return on_off;
}

int32_t SpuGetIRQ(void) { return spu_common.irq_enabled ? 1 : 0; }

uint32_t SpuSetIRQAddr(uint32_t addr)
{
    if (addr > 0x7FFF8)
        return 0;
    SpuLock lock;
    spu_common.irq_address = addr & 0x7FFF8;
    return addr;
}

uint32_t SpuGetIRQAddr(void) { return spu_common.irq_address; }

SpuIRQCallbackProc SpuSetIRQCallback(SpuIRQCallbackProc func)
{
    SpuLock lock;
    SpuIRQCallbackProc old = spu_side.irq_callback;
    spu_side.irq_callback = func;
    return old;
}
