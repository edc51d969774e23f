// File-scope state the console libraries share: the game window and the host hooks.
#include "console/sys/sys.h"

namespace {

SDL_Window* game_window = nullptr;

// Written by main before the game starts and read on the main thread only.
ZazE_EventFilter event_filter = nullptr;
ZazE_FrameHook frame_hook = nullptr;
ZazE_DrawHook draw_hook = nullptr;
ZazE_KeyHook key_hook = nullptr;
ZazE_TextInputHook text_input_hook = nullptr;
ZazE_MouseHook mouse_hook = nullptr;

} // namespace

void ZazE_SetWindow(SDL_Window* window) { game_window = window; }
SDL_Window* ZazE_GetWindow(void) { return game_window; }

void ZazE_SetEventFilter(ZazE_EventFilter filter) { event_filter = filter; }
void ZazE_SetFrameHook(ZazE_FrameHook hook) { frame_hook = hook; }
void ZazE_SetDrawHook(ZazE_DrawHook hook) { draw_hook = hook; }
void ZazE_SetKeyHook(ZazE_KeyHook hook) { key_hook = hook; }
void ZazE_SetTextInputHook(ZazE_TextInputHook hook) { text_input_hook = hook; }
void ZazE_SetMouseHook(ZazE_MouseHook hook) { mouse_hook = hook; }
ZazE_EventFilter ZazE_GetEventFilter(void) { return event_filter; }
ZazE_FrameHook ZazE_GetFrameHook(void) { return frame_hook; }
ZazE_DrawHook ZazE_GetDrawHook(void) { return draw_hook; }
ZazE_KeyHook ZazE_GetKeyHook(void) { return key_hook; }
ZazE_TextInputHook ZazE_GetTextInputHook(void) { return text_input_hook; }
ZazE_MouseHook ZazE_GetMouseHook(void) { return mouse_hook; }
