// The sound RAM allocator: a table of blocks sorted by address, first fit from 0x1010.
#include "console/spu/spu_internal.h"

namespace {

// Hands out sound RAM in multiples of 16 bytes, with the bookkeeping in a table of its own and
// nothing written to the RAM. The public calls take the SPU mutex, look for room, then pass a
// checked address to insert_block, which keeps the address order the first-fit search relies on.
// vorl_snd_init_malloc takes no lock itself, so its callers hold the mutex.
struct SpuBlock {
    uint32_t start;
    uint32_t size;
};

const int kMaxCapacity = 256;

SpuBlock blocks[kMaxCapacity];
int block_count = 0;
int block_capacity = 32;

// A reserved reverb work area takes the top of RAM: type 1 lowers the limit by 9920 bytes. It is
// worked out anew for each request.
uint32_t ceiling(void)
{
    if (!spu_common.reverb_reserved)
        return SPU_RAM_SIZE;
    return SPU_RAM_SIZE - (uint32_t)vorl_snd_reverb_work_size(spu_common.reverb_type);
}

// 1 and 16 give 16, 17 gives 32.
uint32_t round_block(int32_t size) { return ((uint32_t)size + 15) & ~15u; }

// The caller has checked for a free entry. Entries move from the end down, so none is overwritten
// before it is copied.
void insert_block(uint32_t start, uint32_t size)
{
    int at = 0;
    while (at < block_count && blocks[at].start < start)
        at++;
    for (int i = block_count; i > at; i--)
        blocks[i] = blocks[i - 1];
    blocks[at] = {start, size};
    block_count++;
}

} // namespace

int32_t vorl_snd_reverb_work_size(int32_t type)
{
    static const int32_t kSizes[10] = {16, 9920, 8000, 18496, 28640, 44512, 63168, 98368, 98368, 15360};
    return (type >= 0 && type <= 9) ? kSizes[type] : 0;
}

void vorl_snd_init_malloc(int32_t capacity)
{
    block_count = 0;
    block_capacity = capacity <= 0 ? 32 : capacity > kMaxCapacity ? kMaxCapacity : capacity;
}

int32_t SpuInitMalloc(int32_t capacity)
{
    SpuLock lock;
    vorl_snd_init_malloc(capacity);
    return block_capacity;
}

int32_t SpuMalloc(int32_t size)
{
    if (size <= 0 || size > SPU_RAM_SIZE)
        return -1;
    SpuLock lock;
    const uint32_t need = round_block(size);
    uint32_t candidate = SPU_ALLOC_BASE;
    bool found = false;
    for (int i = 0; i < block_count && !found; i++) {
        // With a block at 0x1010 of 0x20 bytes and the next at 0x1050, the gap from 0x1030 takes
        // 32 bytes but not 48.
        if (blocks[i].start >= candidate && blocks[i].start - candidate >= need)
            found = true;
        else
            candidate = blocks[i].start + blocks[i].size;
    }
    const uint32_t top = ceiling();
    // The reservation may have put the top below the last block's end; testing that first keeps
    // the unsigned subtraction from wrapping.
    if (!found && (candidate > top || top - candidate < need))
        return -1;
    if (block_count >= block_capacity)
        return -1;
    insert_block(candidate, need);
    return (int32_t)candidate;
}

int32_t SpuMallocWithStartAddr(uint32_t addr, int32_t size)
{
    if (size <= 0 || size > SPU_RAM_SIZE)
        return -1;
    addr &= ~15u;
    if (addr < SPU_ALLOC_BASE)
        return -1;
    SpuLock lock;
    const uint32_t need = round_block(size);
    // Added in 64 bits, as an address near the top of the 32-bit range would wrap and pass.
    if ((uint64_t)addr + need > ceiling())
        return -1;
    for (int i = 0; i < block_count; i++) {
        const uint32_t s = blocks[i].start;
        // Half-open ranges: blocks that only touch do not overlap.
        if (s < addr + need && addr < s + blocks[i].size)
            return -1;
    }
    if (block_count >= block_capacity)
        return -1;
    insert_block(addr, need);
    return (int32_t)addr;
}

void SpuFree(uint32_t addr)
{
    SpuLock lock;
    for (int i = 0; i < block_count; i++) {
        if (blocks[i].start != addr)
            continue;
        for (int j = i; j + 1 < block_count; j++)
            blocks[j] = blocks[j + 1];
        block_count--;
        return;
    }
}
