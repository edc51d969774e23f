// Arbitrary archive data through the LZ decompression: it must never read or write
// outside the input and the block, and the heap must be one free block again after it.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/system/heap.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/support/console_buffer.h"

namespace {
char g_magic[] = "napk";
constexpr u32 kHeapBytes = 0x100000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The heap in the third quarter of the arena, the input in the last, ending where the
    // arena ends: a read past the input faults.
    if (size == 0 || size > kHeapBytes)
        return 0; // an empty input would start at the arena's end, past console memory
    heap_init(g_arena + 0x200000, kHeapBytes);
    g_lz_magic[0] = g_magic;
    // Most inputs get the magic, so the walk itself is what is explored; the unpacked
    // size is kept within the heap by its top bits most of the time.
    uint8_t* input = vorl_test::ConsoleBuffers().copy(data, size);
    if (size >= 8 && (data[0] & 1) == 0) {
        memcpy(input, "napk", 4);
        if (data[1] & 1)
            input[7] = 0;
    }
    void* out = lz_decompress(input, static_cast<s32>(size));
    if (out != nullptr)
        heap_free(out);
    u8* first = g_heap_start;
    if (heap_block_magic(first) != kHeapMagicFree || heap_block_size(first) != kHeapBytes - kHeapHeaderSize ||
        heap_block_next(first) != nullptr)
        abort();
    return 0;
}
