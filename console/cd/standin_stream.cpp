// Temporary bodies until movie streaming lands.
#include "console/cd/cd_neighbours.h"
#include "console/cd/vorl_cd.h"

void vorl_cd_stream_stop(void) {}
void vorl_cd_stream_set_start(int) {}
int vorl_cd_stream_position(void) { return -1; }
