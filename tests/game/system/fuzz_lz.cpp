// Arbitrary archive data through the LZ decompression: it must never read or write
// outside the input and the block, and the heap must be one free block again after it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/system/heap.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {
char g_magic[] = "napk";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    heap_init(g_arena + 0x200000, 0x200000);
    g_lz_magic[0] = g_magic;
    // Most inputs get the magic, so the walk itself is what is explored; the unpacked
    // size is kept within the heap by its top bits most of the time.
    std::vector<uint8_t> input(data, data + size);
    if (size >= 8 && (data[0] & 1) == 0) {
        memcpy(input.data(), "napk", 4);
        if (data[1] & 1)
            input[7] = 0;
    }
    void* out = lz_decompress(input.data(), static_cast<s32>(input.size()));
    if (out != nullptr)
        heap_free(out);
    u8* first = g_heap_start;
    if (heap_block_magic(first) != kHeapMagicFree || heap_block_size(first) != 0x200000 - kHeapHeaderSize ||
        heap_block_next(first) != nullptr)
        abort();
    return 0;
}
