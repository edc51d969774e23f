// Core of the console layer ("Zaz-E"): start-up and shut-down, the hooks through which
// the host takes part in every frame, the dev kit's host file calls and name lookups.
#pragma once

#include <SDL.h>

#include <cstddef>

#define ZAZE_VERSION_MAJOR 2
#define ZAZE_VERSION_MINOR 8

// Brings the layer up: log, SDL video, window and renderer, the vertical-blank thread,
// VRAM and shaders, pads. Success is known by ZazE_GetWindow() being non-null.
void ZazE_Initialise(const char* title, int width, int height, int fullscreen);
// Exit handler registered by ZazE_Initialise; does nothing without a window.
void ZazE_Shutdown(void);

// The title names the log file; ZazE_Initialise sets it, tests may set it alone.
void ZazE_SetTitle(const char* title);
// Copies the title into buffer (always terminated when size > 0).
void ZazE_GetTitle(char* buffer, size_t size);

// The game window, created by the renderer.
void ZazE_SetWindow(SDL_Window* window);
SDL_Window* ZazE_GetWindow(void);

// Host hooks, all null at start. main sets the first three; the event pump calls the
// last three when something sets them.
typedef int (*ZazE_EventFilter)(SDL_Event* event);    // nonzero: event consumed
typedef void (*ZazE_FrameHook)(void);                 // once per completed frame
typedef void (*ZazE_DrawHook)(void);                  // per presented in-between image
typedef void (*ZazE_KeyHook)(int scancode, int pressed, int type);
typedef void (*ZazE_TextInputHook)(const char* text); // null text for Backspace
typedef void (*ZazE_MouseHook)(int x, int y, int rel_x, int rel_y);

void ZazE_SetEventFilter(ZazE_EventFilter filter);
void ZazE_SetFrameHook(ZazE_FrameHook hook);
void ZazE_SetDrawHook(ZazE_DrawHook hook);
void ZazE_SetKeyHook(ZazE_KeyHook hook);
void ZazE_SetTextInputHook(ZazE_TextInputHook hook);
void ZazE_SetMouseHook(ZazE_MouseHook hook);
ZazE_EventFilter ZazE_GetEventFilter(void);
ZazE_FrameHook ZazE_GetFrameHook(void);
ZazE_DrawHook ZazE_GetDrawHook(void);
ZazE_KeyHook ZazE_GetKeyHook(void);
ZazE_TextInputHook ZazE_GetTextInputHook(void);
ZazE_MouseHook ZazE_GetMouseHook(void);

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

// Name lookups for key and button bindings. A null name gives the default.
// Scancode: "NONE" gives 0, else the SDL scancode of that name (any case).
int ZazE_ScancodeFromName(const char* name, int fallback);
// Controller input: "NONE" gives -1, a button name its index, an axis name 0x4000 plus
// the axis, or 0xC000 plus the axis when preceded by '-'.
int ZazE_ControllerInputFromName(const char* name, int fallback);
