// The small services the game code asks of the host where the console offered something
// the console layer has no counterpart for: the frame counter, the critical section
// around the game's CD requests, the scratchpad, TIM pictures in memory and the pacing
// of site frames.
#pragma once

#include <cstdint>

#include "console/gpu/gpu.h"

// The frame hook's frame counter; the mods' scripts and plugins read it.
uint32_t frame_count(void);
// Adds one to the counter (the first thing the frame hook does) and returns the new value.
uint32_t frame_count_advance(void);

// The game brackets its CD request queue with these. They take and release the CD
// callback mutex, under which the vertical-blank and CD threads run the game's
// callbacks, so a request being queued never overlaps them. Enter returns 1.
int EnterCriticalSection(void);
void ExitCriticalSection(void);

inline constexpr int kScratchpadSize = 1024;
// The console's 1 KiB scratchpad, 16-aligned: the graphics library lays records in it.
void* scratchpad_address(void);

// TIM pictures in memory: OpenTIM sets the cursor (returns 0); each ReadTIM describes the
// picture at the cursor and moves the cursor past it, so a packed sequence is read one
// picture a call. Null (and the cursor kept) when there is no cursor or the picture's
// first byte is not 0x10. The record's pointers point into the picture's own bytes.
int OpenTIM(const void* address);
TIM_IMAGE* ReadTIM(TIM_IMAGE* record);

// Vertical blanks a site frame waits: VORL_SITE_VBLANKS when set to 0 or more (read once),
// else from the size of the last heroine animation frame decoded.
int site_vblanks(void);
// The rule behind it: the variable's value (-1 when unset) and the last frame's size.
int site_vblanks_for(int variable, int64_t last_frame_size);

// The game's first call; does nothing.
void game_start_stub(int value);
