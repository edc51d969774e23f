// Temporary frame interpolation until it lands (delete this file then): presents
// nothing, so VSync's waits are plain waits, as with smooth motion off.
#include "console/core/neighbours.h"

int vorl_smooth_draw_between(float) { return 0; }
