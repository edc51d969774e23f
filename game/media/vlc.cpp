// Registered wrappers of the movie decoder's variable-length half, for the game's movie
// and animation frames.
#include <cstdint>
#include <cstring>

#include "console/mdec/mdec.h"
#include "game/system/game_memory.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

void vlc_build_table_impl(u8* table)
{
    if (table != nullptr)
        mdec_vlc_build(table);
}

// codes points at the frame's code count n, the bitstream follows. The quantisers come
// from the game's variables; the decoder takes them as arguments, so the word in front of
// the count (which may lie outside the caller's buffer) is never touched.
s32 vlc_decode_frame_impl(u32* codes, u32* out)
{
    if (codes == nullptr || out == nullptr)
        return -1;
    // Frames inside a pack start wherever its table says, not always on a word.
    s32 n;
    std::memcpy(&n, codes, sizeof n);
    if (n <= 0)
        return -1;
    int q_luma = game_var<s16>(VAR_g_vlc_qscale_luma) & 0xFF;
    int q_chroma = game_var<s16>(VAR_g_vlc_qscale_chroma) & 0xFF;
    size_t frame_bytes = 3 * static_cast<size_t>(n) + 4;
    size_t capacity = (((static_cast<size_t>(n) + 63) >> 1) & ~size_t {31}) + 2;
    int32_t r = mdec_vlc_decode_codes(codes, frame_bytes, q_luma, q_chroma, out, capacity);
    return r >= 0 ? 0 : -1;
}
