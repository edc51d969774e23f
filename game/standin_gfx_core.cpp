// Temporary graphics-core entry until the game's graphics core lands (delete this file
// then): the two 2D ordering tables, 256 entries each, cleared once here; the real core
// clears the current one at the start of every frame (gfx_frame_begin).
#include "game/neighbours.h"

GsOT* gfx_ot_2d(int index)
{
    static GsOT_TAG tags[2][256];
    static GsOT tables[2];
    static bool ready = [] {
        for (int i = 0; i < 2; i++) {
            tables[i].length = 8;
            tables[i].org = tags[i];
            GsClearOt(0, 0, &tables[i]);
        }
        return true;
    }();
    (void)ready;
    return &tables[index & 1];
}
