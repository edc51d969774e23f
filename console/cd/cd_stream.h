// Movie streaming: the console's streaming calls over the disc image. The movie's sectors
// are read at the drive's speed by a pump that runs on the caller's thread whenever the
// game asks for a frame; the data sectors of each frame are gathered into a ring of 16
// frame slots, audio sectors go to XA audio. The drive stops a stream on any new read or
// seek (vorl_cd_stream_stop) and tells it where Setloc pointed (vorl_cd_stream_set_start).
#pragma once

#include <cstdint>

#include "console/cd/cd.h"

typedef void (*StCallback)(void);

// Frees the slots' buffers and sets the ring's size in sectors (the buffer is not used:
// frames are gathered in buffers of the stream's own).
void StSetRing(uint32_t* ring, uint32_t sectors);
// Empties the slots, keeping their buffers.
void StClearRing(void);
// Stops streaming and frees the slots' buffers.
void StUnSetRing(void);
// Frames start_frame to end_frame (unsigned) are gathered; frame_done runs when a frame
// is complete, end once when a later frame number shows up.
void StSetStream(uint32_t mode, uint32_t start_frame, uint32_t end_frame, StCallback frame_done, StCallback end);
// The oldest complete frame not yet handed out: its data and its 32-byte header; 0, or 1
// when there is none.
int StGetNext(uint32_t** frame, uint32_t** header);
// Gives the slot of that frame back; 0, or 1 when no complete frame has that address.
int StFreeRing(uint32_t* frame);
// Runs the pump once.
void StCdInterrupt(void);
// Mode 0 stops streaming; any other starts it at the Setloc position (mode 0x80 double
// speed, 0x40 audio sectors to XA audio). 1, or 0 without a position.
int CdRead2(uint32_t mode);

// Reads one raw sector; nonzero on success.
typedef int (*vorl_cd_stream_reader_fn)(int32_t lba, uint8_t* sector, uint64_t user);
// Takes the audio sectors in place of XA audio.
typedef void (*vorl_cd_stream_audio_fn)(const uint8_t* sector, int32_t lba, uint64_t user);

void vorl_cd_stream_start(int32_t lba, uint32_t mode);
void vorl_cd_stream_set_start(int lba);
void vorl_cd_stream_stop(void);
int vorl_cd_stream_active(void);
// The default reader: vorl_cd_read_sector.
int vorl_cd_stream_read_sector(int32_t lba, uint8_t* sector, uint64_t user);
// Null puts the default back.
void vorl_cd_stream_set_reader(vorl_cd_stream_reader_fn reader, uint64_t user);
void vorl_cd_stream_set_audio_callback(vorl_cd_stream_audio_fn callback, uint64_t user);
// Pacing off reads without waiting, and each pump completes at most one frame.
void vorl_cd_stream_set_pacing(int on);
// Only movie sectors of this channel (negative: any); returns 1.
int vorl_cd_stream_set_channel(int channel);
void vorl_cd_stream_poll(void);
// Runs the pump and reports the oldest complete frame not handed out without taking it:
// 2, or 0 when there is none.
int vorl_cd_stream_peek(uint32_t** frame, uint32_t** header);
// Sectors of the ring not held by a frame; the second count is always 0.
void vorl_cd_stream_ring_status(uint16_t* free_sectors, uint16_t* second);
// The position of the last completed frame's first sector: 1, or 0 before any.
int vorl_cd_stream_last_frame_pos(CdlLOC* pos);
void vorl_cd_stream_set_stream_alt(uint32_t, uint32_t, uint32_t mode, uint32_t start_frame, uint32_t end_frame,
                                   StCallback frame_done, StCallback end);
int vorl_cd_stream_get_next_alt(uint32_t** frame, uint32_t** header);
