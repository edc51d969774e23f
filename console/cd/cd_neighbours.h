// Functions of the XA audio and movie streaming modules that the drive calls.
#pragma once

#include <cstdint>

// XA audio: the drive queues its audio sectors (vorl_xa_queue_sector), empties the ring
// when a read moves elsewhere or stops (vorl_xa_reset), mutes (vorl_xa_set_mute) and sets
// the attenuation of CdMix (vorl_xa_set_attenuation).
#include "console/xa/xa.h"

// Movie streaming: the drive ends an active stream on a read, seek, stop or pause
// (vorl_cd_stream_stop) and says where the next one starts on every Setloc with a
// position (vorl_cd_stream_set_start).
#include "console/cd/cd_stream.h"
