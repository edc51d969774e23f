// Core of the console layer ("Zaz-E"): start-up and shut-down, the dev kit's host file
// calls and name lookups. The window and the host's hooks are in console/sys/sys.h.
#pragma once

#include "base/log.h"
#include "console/sys/sys.h"

#include <cstddef>

#define ZAZE_VERSION_MAJOR 2
#define ZAZE_VERSION_MINOR 8

// Brings the layer up: log, SDL video, window and renderer, the vertical-blank thread,
// VRAM and shaders, pads. Success is known by ZazE_GetWindow() being non-null.
void ZazE_Initialise(const char* title, int width, int height, int fullscreen);
// Exit handler registered by ZazE_Initialise; does nothing without a window.
void ZazE_Shutdown(void);

// SDL falls back to its invisible drivers when no display answers, and the game would then
// run unseen for ever; those drivers serve only whoever names them in SDL_VIDEODRIVER (the
// tests do). After SDL_Init: true when SDL runs on one nobody asked for, with the reason,
// naming the display a set DISPLAY or WAYLAND_DISPLAY points at, written to `why`.
bool ZazE_VideoDriverUnasked(char* why, size_t size);
// Before SDL_Init: true, with the same reason, when nothing names a display at all (no
// SDL_VIDEODRIVER, DISPLAY or WAYLAND_DISPLAY, and no runtime folder where a Wayland
// server's default socket could lie). SDL's probing would then only add lines of its own
// before ours.
bool ZazE_NoDisplayNamed(char* why, size_t size);

// Dev kit host files. Handles are small integers; failures are -1 (PCopen, PClseek,
// PCclose) or 0 (PCread, PCwrite). PCopen modes: 0 read, 1 write (created or
// truncated), 2 read and write an existing file; any other mode opens nothing and
// returns the most recently opened file still open, or -1. A leading backslash of the
// path is dropped.
int PCopen(const char* path, int mode);
int PCcreat(const char* path, int mode);
int PClseek(int handle, int offset, int origin);
int PCread(int handle, void* buffer, int length);
int PCwrite(int handle, const void* buffer, int length);
int PCclose(int handle);

