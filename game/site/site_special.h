// The special node scenes and the site change prompt, shared by their files: the screen
// half they draw in, the frame they end the console's way, and sprites from the disc.
#pragma once

#include <cstring>

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/pad_command.h"

// The 2D ordering table of the frame being drawn.
inline GsOT* special_ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// Clears the 320 x 480 VRAM area at (x, 0): the scenes leave the screen half they used
// empty for the site screen to redraw.
inline void special_clear_half(int x)
{
    RECT r = {static_cast<s16>(x), 0, 320, 480};
    ClearImage(&r, 0, 0, 0);
    DrawSync(0);
}

// Ends a frame of a scene that runs its own loop: presents the frame before and draws
// this one, after `vblanks` waits of one vertical blank.
inline void special_frame_end(int vblanks = 1)
{
    for (int k = 0; k < vblanks; k++)
        VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    GsOT* ot = special_ot();
    GsSortClear(0, 0, 0, ot);
    GsDrawOt(ot);
}

// A sprite record of the program's tables (console layout, 36 bytes each).
inline GsSPRITE* special_sprites(uint32_t address) { return game_ptr<GsSPRITE>(address); }

inline void special_sprite_colour(GsSPRITE& s, int level)
{
    const u8 v = static_cast<u8>(level < 0 ? 0 : level > 255 ? 255 : level);
    s.r = s.g = s.b = v;
}
