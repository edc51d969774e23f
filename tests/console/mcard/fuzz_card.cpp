// Fuzz target of the card image reader: any bytes as a card image through the directory
// walk, the file listing, reads through block chains, create and delete.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstring>

#include "console/mcard/card_image.h"
#include "console/mcard/mcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The directory block is what the reader walks: the input becomes its frames on a
    // card that reads as formatted.
    static uint8_t card[kMcImageSize];
    memset(card, 0, kMcBlockSize);
    memcpy(card, data, size < size_t(kMcBlockSize) ? size : size_t(kMcBlockSize));
    card[0] = 'M';
    card[1] = 'C';
    McDirEntry records[kMcDataBlocks];
    const int count = mc_list(card, records, 0, kMcDataBlocks);
    for (int i = 0; i < count; ++i) {
        char name[kMcNameSize + 1] = {};
        memcpy(name, records[i].name, kMcNameSize);
        const int first = mc_find_file(card, name);
        if (first == 0)
            continue;
        // Every block of the file as a read would find it, then the file freed.
        const int64_t size = mc_block_size(card, first);
        for (int64_t at = 0; at < size && at < 16 * int64_t(kMcBlockSize); at += kMcBlockSize) {
            const int block = mc_block_at(card, first, at);
            if (block == 0)
                break;
            if (block < 1 || block > kMcDataBlocks)
                __builtin_trap();
        }
        mc_delete(card, first);
    }
    mc_create(card, "FUZZ", 1 + (size % 15));
    return 0;
}
