// Temporary XA audio function until XA audio lands (delete this file and
// sound_neighbours.h then).
#include "port/host/sound_neighbours.h"

long long vorl_xa_frames_played(void) { return 0; }
