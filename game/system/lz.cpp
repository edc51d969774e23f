// The game's LZ decompression (the napk format): archive entries unpack into a new block
// of the game heap. The data comes from the disc or from mods, so the walk never reads
// past the given input and a copy never reaches before the unpacked bytes.
#include <cstring>

#include "codec/napk.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr s32 kLzHeaderSize = kNapkHeaderSize;

} // namespace

void* lz_decompress_impl(u8* data, s32 size)
{
    const u8* magic = static_cast<const u8*>(g_lz_magic[0]);
    if (data == nullptr || magic == nullptr || size < kLzHeaderSize || memcmp(data, magic, 4) != 0)
        return nullptr;
    u32 out_size;
    memcpy(&out_size, data + 4, sizeof out_size);
    u8* out = static_cast<u8*>(heap_alloc(out_size));
    if (out == nullptr)
        return nullptr;
    out_size = memory_bounded_size(out, out_size);
    // Unpacked until the input or the block is used up, or a copy reaches back before the
    // block's start; a copy running past the block's end is cut there.
    bool whole = false;
    size_t made = napk_unpack_items(data + kLzHeaderSize, static_cast<u32>(size - kLzHeaderSize), out, out_size,
                                    NapkCopies::kCutAtEnd, &whole);
    // Damaged or short data leaves the rest of the block zero, never stale heap bytes.
    memset(out + made, 0, out_size - made);
    return out;
}
