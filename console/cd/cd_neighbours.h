// Functions of the XA audio and movie streaming modules that the drive calls. Until those
// modules land, standin_xa.cpp and standin_stream.cpp hold temporary bodies.
#pragma once

#include <cstdint>

// Decodes one XA audio sector (2352 bytes) into the sound output's ring; frames queued.
int vorl_xa_queue_sector(const uint8_t* sector);
// Empties the XA ring (a read moved elsewhere or stopped).
void vorl_xa_reset(void);
void vorl_xa_set_mute(int mute);
// Left to left, left to right, right to right, right to left.
void vorl_xa_set_attenuation(const uint8_t* volumes);

// Ends an active movie stream (a read, seek, stop or pause of the drive).
void vorl_cd_stream_stop(void);
// Where the next movie stream starts (every Setloc with a position).
void vorl_cd_stream_set_start(int lba);
