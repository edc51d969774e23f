// The console's CD library as the game calls it: positions, file search, drive commands,
// callbacks and the old blocking read queue. Everything here runs over the disc image
// that the host inserted (ZazE_CD_SetImagePath); the drive itself lives in vorl_cd.h.
#pragma once

#include <cstdint>

// A position on the disc: BCD minute, second and sector (75 sectors a second, counting
// the 150-sector lead-in), then the track.
typedef struct {
    uint8_t minute;
    uint8_t second;
    uint8_t sector;
    uint8_t track;
} CdlLOC;

// A file found by CdSearchFile: where it starts, its size in bytes and its name as the
// directory records it (with the ";1" version).
typedef struct {
    CdlLOC pos;
    uint32_t size;
    char name[16];
} CdlFILE;

// Drive commands.
enum {
    CdlNop = 1,
    CdlSetloc = 2,
    CdlPlay = 3,
    CdlForward = 4,
    CdlBackward = 5,
    CdlReadN = 6,
    CdlStandby = 7,
    CdlStop = 8,
    CdlPause = 9,
    CdlMute = 11,
    CdlDemute = 12,
    CdlSetfilter = 13,
    CdlSetmode = 14,
    CdlGetparam = 15,
    CdlGetlocL = 16,
    CdlGetlocP = 17,
    CdlGetTN = 19,
    CdlGetTD = 20,
    CdlSeekL = 21,
    CdlSeekP = 22,
    CdlReadS = 27,
};

// Interrupt types handed to callbacks and returned by CdSync (0: none pending).
enum {
    CdlNoIntr = 0,
    CdlDataReady = 1,
    CdlComplete = 2,
    CdlDataEnd = 4,
    CdlDiskError = 5,
};

// Mode bits (Setmode).
enum {
    CdlModeSpeed = 0x80, // double speed: 150 sectors a second instead of 75
    CdlModeRT = 0x40, // real-time XA audio goes to the sound output
    CdlModeSize1 = 0x20, // whole 2340-byte sectors from the header on
    CdlModeSize0 = 0x10, // 2328-byte sectors
    CdlModeSF = 0x08, // XA audio only of the file and channel set by Setfilter
};

// Status byte bits.
enum {
    CdlStatError = 0x01,
    CdlStatStandby = 0x02, // motor on
    CdlStatShellOpen = 0x10,
    CdlStatRead = 0x20,
};

// Interrupt type and the 8 result bytes (status byte first).
typedef void (*CdlCB)(uint8_t intr, uint8_t* result);
// Run after the ready callback when that took the sector with CdGetSector.
typedef void (*CdlReadCB)(void);

// Opens the disc image (reading "IMAGE.CUE" when the host set none) and resets the
// drive. 1, or 0 when the cue sheet is missing or unreadable.
int CdInit(void);
// Finds a file by its path on the disc ("\\VORL_1.INF;1", "\\XA\\FILE.XA;1"). Returns fp
// filled in, or null when the file, a folder on its path or the image is missing.
CdlFILE* CdSearchFile(CdlFILE* fp, const char* name);

CdlLOC* CdIntToPos(int i, CdlLOC* p);
int CdPosToInt(const CdlLOC* p);

// Drive commands. CdControl returns once the command is accepted, CdControlB also waits
// for its completion (but never on the CD thread, nor while the caller holds the CD
// callback mutex), CdControlF writes no result. All return 1.
int CdControl(uint8_t com, const uint8_t* param, uint8_t* result);
int CdControlB(uint8_t com, const uint8_t* param, uint8_t* result);
int CdControlF(uint8_t com, const uint8_t* param);
// Mode 0 waits until every command completed; then the last interrupt type with its
// result bytes, or 0 while commands are pending.
int CdSync(int mode, uint8_t* result);
// Mode 0 waits while a read runs and no data sector arrived; 1 when a data sector is
// there. The status byte goes to result.
int CdReady(int mode, uint8_t* result);
// Copies words of the sector just delivered, from inside the ready callback.
int CdGetSector(void* madr, int words);
CdlCB CdReadyCallback(CdlCB func);
CdlCB CdSyncCallback(CdlCB func);
CdlReadCB CdReadCallback(CdlReadCB func);
int CdLastCom(void);
CdlLOC* CdLastPos(void);
int CdStatus(void);
int CdReset(int mode);
// Attenuation of the CD audio: left to left, left to right, right to right, right to
// left (null: unchanged).
int CdMix(const uint8_t* vol);
int CdSetDebug(int level);

// The old blocking read queue: CdRead queues a read of sectors into buf from the image
// position of the last Setloc; CdReadSync copies them (mode 1: one sector a call) and
// returns the sectors left, 0 when done, -1 with nothing queued.
int CdRead(int sectors, uint32_t* buf, int mode);
int CdReadSync(int mode);
// Queues a read of a whole file (bytes 0: its size); the byte count, or -1 when the file
// is not on the disc.
int CdReadFile(const char* file, uint32_t* addr, int nbyte);
