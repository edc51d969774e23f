// Event pump, debug keys and the scene bracket. The console had no window and no event
// queue; here every drawn frame begins with a pump of SDL's events and ends with a
// present and a buffer swap, and the end of a scene is where the host's frame hook runs.
// Main thread only.
#pragma once

#include <cstdint>

// Handles every pending SDL event: quit and window close end the program (exit code 0),
// every other event goes to the event filter first and is dropped when it consumes it.
void ZazE_PollEvents(void);
// ZazE_PollEvents, then the pads unless an Alt key is held.
void ZazE_UpdateInput(void);
// Backspace (fast-forward while held), F3 filtering, F4 keyboard pad port, F6 depth
// switch, F12 screenshot; the key hook sees every key first.
void ZazE_HandleDebugKey(int scancode, int pressed, int type);

// 1 when a scene began, 0 when one was already open (events are pumped either way).
int ZazE_BeginScene(void);
// Presents the scene, runs the frame hook and swaps; nothing when no scene is open.
void ZazE_EndScene(void);
int ZazE_SceneOpen(void);
// Scenes ended so far (wraps at 32 bits).
uint32_t ZazE_CompletedFrames(void);
// Puts the scene bracket into the GPU library's backend table (ZazE_Initialise does).
void ZazE_InstallSceneBracket(void);

// Windowed <-> desktop fullscreen; the swap interval is 0 until the next scene begins.
void ZazE_ToggleFullscreen(void);
int ZazE_IsFullscreen(void);
// Writes the window's current image to "SCREENSHOT.BMP" in the working directory: at once
// between a frame's present and its swap (the frame hook), else at the next present.
void ZazE_TakeScreenshot(void);
// 1 between a frame's present and its swap.
int ZazE_FramePresented(void);
void ZazE_DeferScreenshot(void);
// The window's current image (the default framebuffer's back buffer) as a 32-bit BMP,
// top row first. 0 when written, 1 when the drawable has no pixels, -1 when the file
// could not be written.
int ZazE_SaveWindowImage(const char* path);

// Swap interval used while vsync is on (main passes 1), its enable flag (turbo clears it
// while it runs) and the vsync flag itself (from the setting).
void ZazE_SetSwapInterval(int interval);
void ZazE_EnableSwapInterval(int enable);
void ZazE_SetVSync(int on);
// The interval a scene begins with: the stored one when vsync and its enable flag are on
// and fast-forward is not held, else 0; one less (not below 0) when the display's refresh
// rate (0: unknown) is below 60 in video mode 0, or below 50 in any other mode.
int ZazE_SceneSwapInterval(int stored, int vsync, int enabled, int fast_forward, int refresh_hz, long video_mode);

// 1 while an Alt key is held (the pads then keep their state).
int ZazE_AltHeld(void);
// 1 from a key press the event filter consumed until that key's release: SDL's keyboard
// state shows such a key down, and the pads must not see it.
int ZazE_KeyConsumed(int scancode);

void ZazE_CallMouseHook(int x, int y, int rel_x, int rel_y);
[[noreturn]] void ZazE_Exit(void);
