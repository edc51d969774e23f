// Fuzz target of the save image check: any bytes as a save read from a card. An image that
// passes must leave every restored index in range.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/system/game_memory.h"
#include "game/system/save_image.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/support/console_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In console memory, where the game's images lie, ending where it ends: a read past the
    // image faults.
    u8* image = vorl_test::ConsoleBuffers().take<u8>(kSaveImageSize);
    memcpy(image, data, size < kSaveImageSize ? size : kSaveImageSize);
    // Reseal a third of the inputs so that the range checks behind the check bytes are
    // reached as well.
    if (size > 0 && data[0] % 3 == 0) {
        for (int j = 0; j < 27; ++j) {
            u8 x = 0;
            for (int i = 0; i < 128; ++i)
                x ^= image[128 * j + i];
            image[3456 + j] = x;
        }
        memcpy(image + 512, "LROV", 4);
    }
    if (save_apply_image(image) != 1)
        return 0;
    const s16 row = game_var<s16>(VAR_g_site_cursor_row);
    const s16 col = game_var<s16>(VAR_g_site_cursor_col);
    const s16 site = game_var<s16>(VAR_g_current_site);
    if (row < 0 || row > 68 || col < 0 || col > 7 || site < 0 || site > 1)
        __builtin_trap();
    for (int n = 0; n < 716; ++n) {
        s16 parent;
        memcpy(&parent, game_ptr<u8>(VAR_g_node_table) + n * 40 + 36, 2);
        if (parent < -1 || parent > 715)
            __builtin_trap();
    }
    return 0;
}
