// Vertical blank: the "zazE_intr" thread stands for the console's video signal. It ticks
// at the field rate times a speed factor, runs the game's vertical-blank callback under
// the interrupt mutex and the CD callback mutex, and counts the blanks that VSync waits on.
#pragma once

#include "base/clock.h"
#include "console/sys/sys.h"

#include <cstdint>

typedef void (*ZazE_VSyncFunc)(void);

// mode < 0: the counter. 1: at once. 0: the next blank. n >= 2: until n blanks have
// passed since the previous VSync, presenting in-between images meanwhile. Every mode
// >= 0 returns the scanlines since the last blank, as 16 bits.
int VSync(int mode);
// Sets the function run on every tick; returns the previous one.
ZazE_VSyncFunc VSyncCallback(ZazE_VSyncFunc func);
// Clears the vertical-blank callback.
int ResetCallback(void);
// The counter; while fast-forward is held every read first adds one to it.
uint32_t ZazE_Sys_GetVBlankCount(void);
// Waits until the counter has advanced n since the previous such wait.
uint32_t ZazE_Sys_WaitVBlanks(int n);

// Values of 0.1 or less (and NaN) count as 1.0; read anew before every tick.
void ZazE_Sys_SetSpeedFactor(float factor);
// Held while Backspace is down.
void ZazE_Sys_SetFastForward(int held);
int ZazE_Sys_GetFastForward(void);

// Creates the interrupt mutex and starts "zazE_intr"; 1 on success, 0 after logging.
int ZazE_Sys_InitialiseCore(void);
// Stops and joins the thread, destroys the interrupt mutex.
void ZazE_Sys_FinaliseCore(void);
// Nonzero on the thread that runs the vertical-blank callback.
int ZazE_Sys_OnInterruptThread(void);
int ZazE_Sys_IntrThread(void* unused);

// Clock of the timing loop and of VSync's waits. A null clock, or null members, use
// SDL's performance counter and SDL_Delay. Change it only while the thread is stopped.
// Only tests set one: they drive the ticks on a fake clock so that no rule of the timing
// depends on how busy the machine is.
void ZazE_Sys_SetClock(const ZazE_SysClock* clock);

// The thread is a loop of these: ZazE_Sys_IntrBegin once (the first tick is due at
// once), then ZazE_Sys_IntrPass until stopped. Exposed so the timing rules can be
// driven step by step on a fake clock.
void ZazE_Sys_IntrBegin(void);
void ZazE_Sys_IntrPass(void);
// Counter value at which the last tick was due.
uint64_t ZazE_Sys_GetLastTickTime(void);
// The waits' sleeps on the counter while the thread runs (VSync and ZazE_Sys_WaitVBlanks
// sleep until a tick wakes them), and how many of those ended at their deadline instead.
// Read by tests only: a wait that spins instead of sleeping shows here and nowhere else.
uint64_t ZazE_Sys_GetBlankSleeps(void);
uint64_t ZazE_Sys_GetBlankSleepsTimedOut(void);
// The interrupt mutex, for code that must not overlap the vertical-blank callback. Taken
// by tests only: holding it is how they see the callback wait for it.
void ZazE_Sys_LockInterrupts(void);
void ZazE_Sys_UnlockInterrupts(void);
