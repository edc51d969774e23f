// Temporary frame records of the interpolation until it lands (delete this file then).
#include "console/core/neighbours.h"

void vorl_smooth_frame_begin(void) {}
void vorl_smooth_frame_end(void) {}
void vorl_smooth_set_enabled(int) {}
