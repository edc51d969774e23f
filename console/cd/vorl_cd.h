// The CD drive over a disc image: which image is in the drive, the drive's commands and
// state, the "VorlCD" thread that completes commands and delivers sectors at the speed
// of the console's drive, and the sector-read hook through which mods serve sectors.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/sector.h"
#include "console/cd/cd.h"

// --- The disc image ----------------------------------------------------------------------

// A raw image file of 2352-byte sectors (or 2048-byte ones). A track or sector size above
// 0 replaces the current one; the path is copied (at most 2047 characters).
void ZazE_CD_SetImagePath(const char* path, int track, int sector_size);
// An image held in memory; the block must stay valid while it is in the drive.
void ZazE_CD_SetImageMemory(const void* memory, uint64_t size, int track, int sector_size);
// Puts another image file in the drive (the disc swap); 1 when it opened.
int ZazE_CD_SwapImage(const char* path);
// 0 before an image is set. Else 1 with the image file's path (null for a memory image;
// the text stays valid until this thread calls again), the memory block, its size and
// the sector size. Any out may be null.
int ZazE_CD_GetImageInfo(const char** path, const void** memory, uint32_t* size, int* sector_size);
int OpenBinaryImageFile(void);
// Opens the image; without a path or memory block, the one named by "IMAGE.CUE" in the
// working directory. 0 when that sheet is missing or malformed.
int ParseCueSheet(void);
int ZazE_CD_IsImageOpen(void);
int ZazE_CD_IsReady(void);
// Copies the first path component (up to a backslash, at most 16 characters) and
// terminates it; dest holds 17 bytes. Returns its length.
int ZazE_CD_PathComponent(char* dest, const char* path);

// --- The drive ---------------------------------------------------------------------------

// Serves sector lba into a 2352-byte buffer; nonzero when it filled it whole.
typedef int (*vorl_cd_read_hook_fn)(int32_t lba, uint8_t* sector, uint64_t user);

// Runs a command; wait 2 waits for its completion event (except on the CD thread or
// while the caller holds the CD callback mutex). The result gets 8 bytes for GetlocL
// and GetlocP, else the status byte. Returns 1.
int vorl_cd_control(uint8_t command, const uint8_t* param, uint8_t* result, int wait);
int vorl_cd_sync(int mode, uint8_t* result);
CdlCB vorl_cd_set_ready_callback(CdlCB callback);
CdlCB vorl_cd_set_sync_callback(CdlCB callback);
CdlReadCB vorl_cd_set_read_callback(CdlReadCB callback);
int vorl_cd_get_sector(void* dest, int words);
int vorl_cd_last_command(void);
// Resets the drive; the read hook, speed and lid timer stay.
void vorl_cd_init(void);
// Reads a sector of the image as it is, never through the hook; 1 or 0.
int vorl_cd_read_raw_sector(int32_t lba, uint8_t* sector);
// Reads a sector of the image straight from the image file or block; 1 or 0.
int vorl_cd_read_image_sector(int32_t lba, uint8_t* sector);
void vorl_cd_set_read_hook(vorl_cd_read_hook_fn hook, uint64_t user);
// Through the hook when one is installed; nonzero on success.
int vorl_cd_read_sector(int32_t lba, uint8_t* sector);
// 1 is the console's speed; 0 delivers data sectors as fast as they can be read; n > 1
// n times faster. XA audio reading always keeps the console's speed.
void vorl_cd_set_speed(int factor);
int vorl_cd_get_position(void);
// The sector the movie stream reader is at while a stream is active, else -1.
int vorl_cd_stream_position(void);
int vorl_cd_is_reading(void);
// The channel of the XA filter while XA audio with the filter is read, else -1.
int vorl_cd_get_xa_channel(void);
int vorl_cd_get_mode(void);
// The drive reports its lid open for this long.
void vorl_cd_open_lid(int milliseconds);
// Drops every pending completion event as if it had been delivered.
void vorl_cd_flush(void);
// Ends the thread and closes the image file; nothing starts the thread again afterwards.
void vorl_cd_shutdown(void);

// --- Seams for timing tests ----------------------------------------------------------------
// Only tests call these: the drive's delays and pacing run on their fake clock, pass by
// pass, so that no result depends on how busy the machine is.

// Clock of the drive: command delays, sector pacing, the lid and the thread's sleeps.
// Null members use SDL's performance counter and SDL_Delay.
void vorl_cd_set_clock(const ZazE_SysClock* clock);
// With manual passes on, a running thread is stopped and none is started; the drive's
// work is done by vorl_cd_run_pass on the caller's thread, with the clock's time.
void vorl_cd_set_manual_passes(int on);
// One pass of the thread: due completion events, then up to 64 due sectors.
void vorl_cd_run_pass(void);
