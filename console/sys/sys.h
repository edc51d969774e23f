// What the console libraries share below the core: the game window, the hooks through
// which the host takes part in every frame, and the video mode.
#pragma once

// Declared, not included: SDL.h is much of compiling each game file that includes this.
struct SDL_Window;
union SDL_Event;

// The game window, created by the renderer.
void ZazE_SetWindow(SDL_Window* window);
SDL_Window* ZazE_GetWindow(void);

// Host hooks, all null at start. main sets the first three; the event pump calls the
// last three when something sets them.
typedef int (*ZazE_EventFilter)(SDL_Event* event); // nonzero: event consumed
typedef void (*ZazE_FrameHook)(void); // once per completed frame
// Over every presented picture, in the window: in_between 1 for a smooth-motion image
// between two frames, 0 for a frame.
typedef void (*ZazE_DrawHook)(int in_between);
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

// 1 is PAL (50 fields a second), anything else NTSC (60000/1001). Starts at -1.
long SetVideoMode(long mode);
long GetVideoMode(void);

// Fields a second of the video mode: 50 for PAL, 60000/1001 for NTSC.
double ZazE_Sys_GetFieldRate(void);
