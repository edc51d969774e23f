// Temporary graphics library, sound library and graphics core entries until those
// modules land (delete this file then): nothing is sorted, drawn or played.
#include "game/neighbours.h"

void SsSetMVol(short, short) {}

void GsSortFastSprite(GsSPRITE*, GsOT*, uint16_t) {}
void GsSortClear(uint8_t, uint8_t, uint8_t, GsOT*) {}
void GsDrawOt(GsOT*) {}
void GsSwapDispBuff(void) {}

GsOT* gfx_ot_2d(int index)
{
    static GsOT tables[2];
    return &tables[index & 1];
}
