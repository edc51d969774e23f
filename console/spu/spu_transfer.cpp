// Transfers into sound RAM and the read of the capture area. The console did these by DMA;
// here they are complete when the call returns, and the transfer-done callback runs on
// the caller's thread once the SPU mutex is let go.
#include "console/spu/spu_internal.h"

#include <cstring>

namespace {

// Copies bytes or zeros into sound RAM at the shared transfer address, and copies the capture area
// out from the start of that RAM. The write calls all pass through transfer, which writes under
// the lock, releases it, and then runs the IRQ callback followed by the transfer callback. They
// return the number of bytes written, at most 0x7EFF0.
const uint32_t kMaxTransfer = 0x7EFF0;

void run_transfer_callback(void)
{
    SpuTransferCallbackProc callback;
    {
        SpuLock lock;
        // Copied under the lock and called after its release, so another thread may replace the
        // callback meanwhile.
        callback = spu_side.transfer_callback;
    }
    if (callback)
        callback();
}

uint32_t transfer(const uint8_t* data, uint32_t size, bool advance)
{
    const uint32_t n = size < kMaxTransfer ? size : kMaxTransfer;
    {
        SpuLock lock;
        const uint32_t address = spu_common.transfer_address;
        if (data) {
            vorl_snd_write_ram(address, data, n);
        } else {
            static const uint8_t kZeros[256] = {};
            for (uint32_t done = 0; done < n; done += sizeof kZeros) {
                // The last piece may be short: 600 bytes go as 256, 256 and 88.
                const uint32_t piece = n - done < sizeof kZeros ? n - done : sizeof kZeros;
                vorl_snd_write_ram(address + done, kZeros, piece);
            }
        }
        // Lets the next partial write continue where this one ended, wrapping at the end of RAM;
        // the other writes leave the address alone.
        if (advance)
            spu_common.transfer_address = (address + n) & SPU_RAM_MASK;
    }
    vorl_snd_raise_pending_callbacks();
    run_transfer_callback();
    return n;
}

} // namespace

uint32_t SpuSetTransferStartAddr(uint32_t addr)
{
    if (addr > 0x7FFF8)
        return 0;
    SpuLock lock;
    // Stored rounded down to 8 bytes, but returned as given: 0x1234 stores 0x1230 and returns
    // 0x1234. An address above 0x7FFF8 returns 0 and keeps the old one.
    spu_common.transfer_address = addr & ~7u;
    return addr;
}

uint32_t SpuGetTransferStartAddr(void) { return spu_common.transfer_address; }

uint32_t SpuWrite(const uint8_t* data, uint32_t size) { return transfer(data, size, false); }

uint32_t SpuWritePartly(const uint8_t* data, uint32_t size) { return transfer(data, size, true); }

uint32_t SpuWrite0(uint32_t size) { return transfer(nullptr, size, false); }

int32_t SpuIsTransferCompleted(int32_t) { return 1; }

SpuTransferCallbackProc SpuSetTransferCallback(SpuTransferCallbackProc func)
{
    SpuLock lock;
    SpuTransferCallbackProc old = spu_side.transfer_callback;
    spu_side.transfer_callback = func;
    return old;
}

int32_t SpuReadDecodedData(SpuDecodedData* data, int32_t flag)
{
    int32_t result;
    {
        SpuLock lock;
        const size_t half = sizeof(SpuDecodedData) / 2;
        uint8_t* out = reinterpret_cast<uint8_t*>(data);
        // 5 copies the first half and 6 the second, each to its own place in data; other flags
        // copy both.
        if (flag == 5)
            std::memcpy(out, spu_ram, half);
        else if (flag == 6)
            std::memcpy(out + half, spu_ram + half, half);
        else
            std::memcpy(out, spu_ram, sizeof(SpuDecodedData));
        // 0 up to position 255, 1 from 256 on.
        result = spu_common.capture_position > 255 ? 1 : 0;
    }
    run_transfer_callback();
    return result;
}
