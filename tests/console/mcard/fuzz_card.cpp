// Fuzz target of the card image reader: any bytes as a card image through the directory
// walk, the file listing, reads through block chains, create and delete.
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/mcard/card_image.h"
#include "console/mcard/mcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(kMcImageSize);
    memcpy(image.data(), data, size < image.size() ? size : image.size());
    uint8_t* card = image.data();
    if (!mc_formatted(card))
        return 0;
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
