// Temporary bodies until movie streaming lands.
#include "console/cd/cd_neighbours.h"

void vorl_cd_stream_stop(void) {}
void vorl_cd_stream_set_start(int) {}
