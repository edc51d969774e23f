// Temporary pad start-up until the pad library lands (delete this file then).
#include "console/core/neighbours.h"

void ZazE_Pad_SetDefaultMaps(void) {}

int ZazE_Pad_InitSystem(void) { return 1; }
