// Arbitrary sequences of heap calls, with frees and checks of any pointer a mod could
// pass, and arbitrary bytes written over headers as a script may: while no header was
// damaged the block list must stay whole; always, every payload lies inside the heap and
// nothing outside the heap's area is written.
#include "tests/support/fuzz_target.h"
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
// Bytes on either side of the area that the heap must never write.
constexpr uint32_t kGuard = 0x1000;
constexpr u8 kGuardByte = 0x5A;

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
    u8* area = g_arena + 0x200000 + kGuard;
    memset(area - kGuard, kGuardByte, kGuard);
    memset(area + kAreaSize, kGuardByte, kGuard);
    heap_init(area, kAreaSize);
    std::vector<u8*> live;
    bool damaged = false;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        uint32_t arg = data[i + 1] | (data[i + 2] << 8);
        switch (data[i] % 5) {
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
        case 3: heap_check_block(area - 64 + (arg % (kAreaSize + 128))); break;
        default: {
            // A script's write: the next 8 input bytes over a header field of a live block
            // (or of the block at the rover), or a console address near the area there.
            if (i + 11 > size)
                return 0;
            u8* header = !live.empty() && arg & 1 ? live[(arg >> 1) % live.size()] - kHeapHeaderSize : g_heap_rover;
            if (header == nullptr)
                header = area;
            uint64_t value;
            memcpy(&value, data + i + 3, sizeof value);
            if (arg & 2)
                value = arena_console_address(area) - 64 + value % (kAreaSize + 128);
            static const int kFields[] = {0, 4, 8, 16, 12, 20};
            int field = kFields[(arg >> 2) % 6];
            memcpy(header + field, &value, field < 8 ? 4 : 8);
            damaged = true;
            i += 8;
            break;
        }
        }
        if (!damaged)
            check_list(area, area + kAreaSize);
        for (uint32_t k = 0; k < kGuard; k++)
            if (area[-1 - static_cast<long>(k)] != kGuardByte || area[kAreaSize + k] != kGuardByte)
                abort();
    }
    return 0;
}
