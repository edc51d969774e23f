// Temporary bodies until XA audio lands: the drive's XA sectors go nowhere.
#include "console/cd/cd_neighbours.h"

int vorl_xa_queue_sector(const uint8_t*) { return 0; }
void vorl_xa_reset(void) {}
void vorl_xa_set_mute(int) {}
void vorl_xa_set_attenuation(const uint8_t*) {}
