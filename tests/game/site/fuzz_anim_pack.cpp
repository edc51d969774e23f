// Arbitrary animation packs through the pack reader and the frame decoder: the pack sits
// at the very end of console memory, so any read past it faults, and no size or offset in
// it may make the decoder write outside its buffers or VRAM.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/site/anim_decoder.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/console/mdec/mdec_test_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        std::vector<uint16_t> table = mdectest::run_level_table();
        std::memcpy(g_arena + (VAR_g_anim_vlc_table - kArenaConsoleBase), table.data(), table.size() * 2);
        anim_decoder_init(320, 0);
        ready = true;
    }
    if (size == 0 || size > 0x100000)
        return 0; // an empty pack would start at the arena's end, past console memory
    u8* pack = g_arena + kArenaSize - size;
    std::memcpy(pack, data, size);
    if (anim_open_archive(pack) == 0)
        return 0;
    AnimFrameInfo info;
    for (int i = 0; i < 4; i++) {
        anim_decode_frame(&info);
        anim_decompress_mask();
        if (anim_next_frame() == 0)
            break;
    }
    return 0;
}
