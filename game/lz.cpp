// The game's LZ decompression (the napk format): archive entries unpack into a new block
// of the game heap. The data comes from the disc or from mods, so the walk never reads
// past the given input and a copy never reaches before the unpacked bytes.
#include <cstring>

#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr s32 kLzHeaderSize = 8;

// Unpacks items into out until the input or the output is used up, or a copy reaches
// back before the output's start. Returns how many bytes were produced.
u32 lz_unpack(const u8* in, u32 in_left, u8* out, u32 out_size)
{
    u32 pos = 0;
    while (in_left > 0 && pos < out_size) {
        unsigned flags = *in++;
        in_left--;
        for (unsigned bit = 0x80; bit != 0 && in_left > 0 && pos < out_size; bit >>= 1) {
            if ((flags & bit) == 0) {
                out[pos++] = *in++;
                in_left--;
                continue;
            }
            if (in_left < 2)
                return pos;
            u32 distance = in[0] + 1u;
            u32 length = in[1] + 3u;
            in += 2;
            in_left -= 2;
            if (distance > pos)
                return pos;
            if (length > out_size - pos)
                length = out_size - pos;
            // Byte by byte: a copy may overlap the bytes it produces.
            for (u32 i = 0; i < length; i++, pos++)
                out[pos] = out[pos - distance];
        }
    }
    return pos;
}

}  // namespace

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
    u32 made = lz_unpack(data + kLzHeaderSize, static_cast<u32>(size - kLzHeaderSize), out, out_size);
    // Damaged or short data leaves the rest of the block zero, never stale heap bytes.
    memset(out + made, 0, out_size - made);
    return out;
}
