// Flat lights, ambient colour, light mode and depth-cue fog.
#include "console/geom/geom.h"
#include "console/gs/gs_internal.h"

// Sets light k, 0 to 2, and returns 0; a zero direction or a bad index returns -1 before anything
// is written, leaving the old light.
int GsSetFlatLight(int k, GsF_LIGHT* light)
{
    int64_t x = light->vx, y = light->vy, z = light->vz;
    // The console summed in 64 bits and wrapped; so does this, without signed overflow.
    uint64_t ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y), uz = static_cast<uint64_t>(z);
    int64_t q = static_cast<int64_t>(ux * ux + uy * uy + uz * uz);
    // Catches the zero vector, and also a sum that wrapped to a negative number.
    if (q <= 0)
        return -1;
    int64_t n = static_cast<int64_t>(gs_isqrt(static_cast<uint64_t>(q)));
    if (n == 0 || k < 0 || k > 2)
        return -1;
    GsMatrices& g = g_gs_matrices;
    // The direction is scaled to length 4096 and turned round: (0, 0, 100) has n = 100 and gives
    // (0, 0, -4096).
    g.light_direction.m[k][0] = static_cast<int16_t>(-x * 4096 / n);
    g.light_direction.m[k][1] = static_cast<int16_t>(-y * 4096 / n);
    g.light_direction.m[k][2] = static_cast<int16_t>(-z * 4096 / n);
    g.light_colour.m[0][k] = static_cast<int16_t>(light->r * 4096 / 255);
    g.light_colour.m[1][k] = static_cast<int16_t>(light->g * 4096 / 255);
    g.light_colour.m[2][k] = static_cast<int16_t>(light->b * 4096 / 255);
    // Only colours go to the GTE here. The directions depend on each object's rotation and are
    // loaded by GsSetLightMatrix.
    SetColorMatrix(&g.light_colour);
    return 0;
}

// Takes 4096 as full scale, so 2048 becomes 128.
void GsSetAmbient(int r, int g, int b) { SetBackColor(r >> 4, g >> 4, b >> 4); }

void GsSetLightMode(int mode)
{
    if (mode < 0 || mode > 3) {
        gs_message("GsSetLightMode: bad mode %d\n", mode);
        return;
    }
    g_gs_matrices.light_mode = mode;
}

int GsGetLightMode(void) { return g_gs_matrices.light_mode; }

void GsSetFogParam(GsFOGPARAM* fog)
{
    SetDQA(fog->dqa);
    SetDQB(fog->dqb);
    // GsInitGraph sets the far colour to black, so fog has to be set again after it.
    SetFarColor(fog->rfc, fog->gfc, fog->bfc);
}
