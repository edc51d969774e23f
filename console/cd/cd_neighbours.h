// Functions of the XA audio and movie streaming modules that the drive calls. Until
// movie streaming lands, standin_stream.cpp holds temporary bodies.
#pragma once

#include <cstdint>

// XA audio: the drive queues its audio sectors (vorl_xa_queue_sector), empties the ring
// when a read moves elsewhere or stops (vorl_xa_reset), mutes (vorl_xa_set_mute) and sets
// the attenuation of CdMix (vorl_xa_set_attenuation).
#include "console/xa/xa.h"

// Ends an active movie stream (a read, seek, stop or pause of the drive).
void vorl_cd_stream_stop(void);
// Where the next movie stream starts (every Setloc with a position).
void vorl_cd_stream_set_start(int lba);
