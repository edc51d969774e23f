// Arbitrary sequences of heap calls, with frees and checks of any pointer a mod could
// pass: the block list must stay whole and every payload inside the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/system/heap.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr uint32_t kAreaSize = 0x10000;

// Blocks tile the area in address order with agreeing links and no touching free blocks.
void check_list(u8* begin, u8* end)
{
    u8* expected = begin;
    u8* prev = nullptr;
    bool prev_free = false;
    for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b)) {
        u32 magic = heap_block_magic(b);
        bool is_free = magic == kHeapMagicFree;
        if (b != expected || heap_block_prev(b) != prev || (is_free && prev_free) ||
            (!is_free && magic != kHeapMagicUsed))
            abort();
        expected = b + kHeapHeaderSize + heap_block_size(b);
        if (expected > end)
            abort();
        prev = b;
        prev_free = is_free;
    }
    if (expected != end)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u8* area = g_arena + 0x200000;
    heap_init(area, kAreaSize);
    std::vector<u8*> live;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        uint32_t arg = data[i + 1] | (data[i + 2] << 8);
        switch (data[i] % 4) {
        case 0:
            if (u8* p = static_cast<u8*>(heap_alloc(arg))) {
                if (p < area + kHeapHeaderSize || p + arg > area + kAreaSize)
                    abort();
                memset(p, 0xA5, arg);
                live.push_back(p);
            }
            break;
        case 1:
            if (!live.empty()) {
                size_t k = arg % live.size();
                heap_free(live[k]);
                live.erase(live.begin() + static_cast<long>(k));
            }
            break;
        case 2: // any pointer near or inside the area, as a mod might pass
            heap_free(area - 64 + (arg % (kAreaSize + 128)));
            break;
        default: heap_check_block(area - 64 + (arg % (kAreaSize + 128))); break;
        }
        check_list(area, area + kAreaSize);
    }
    return 0;
}
