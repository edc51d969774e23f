// The event pump and the debug keys.
#include "console/core/events.h"

#include "console/core/core.h"
#include "base/log.h"
#include "base/wait.h"
#include "console/pad/pad.h"
#include "console/core/vsync.h"
#include "console/gpu/renderer.h"

#include <SDL.h>

#include <cstdlib>

namespace {

int alt_held = 0;

// Keys whose press the event filter consumed, until they are released. SDL's keyboard
// state shows them down all the same; the pads leave them out.
uint8_t consumed_keys[SDL_NUM_SCANCODES];

void note_consumed(const SDL_Event& event, bool consumed)
{
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
        return;
    const int code = event.key.keysym.scancode;
    if (code <= SDL_SCANCODE_UNKNOWN || code >= SDL_NUM_SCANCODES)
        return;
    if (event.type == SDL_KEYUP)
        consumed_keys[code] = 0;
    else if (consumed)
        consumed_keys[code] = 1;
}

void to_debug_key(const SDL_KeyboardEvent& key, SDL_Scancode code)
{
    ZazE_HandleDebugKey(code, key.type != SDL_KEYUP, static_cast<int>(key.type));
}

// Alt+Return and Ctrl+GUI+F toggle fullscreen on a first key down; while their
// modifiers are held the key reaches nothing else.
bool fullscreen_combination(const SDL_KeyboardEvent& key)
{
    const SDL_Keymod mod = static_cast<SDL_Keymod>(key.keysym.mod);
    bool combination = false;
    if (key.keysym.scancode == SDL_SCANCODE_RETURN)
        combination = (mod & KMOD_ALT) != 0;
    else if (key.keysym.scancode == SDL_SCANCODE_F)
        combination = (mod & KMOD_CTRL) && (mod & KMOD_GUI);
    if (combination && key.type == SDL_KEYDOWN && !key.repeat)
        ZazE_ToggleFullscreen();
    return combination;
}

void handle_key(const SDL_KeyboardEvent& key)
{
    const SDL_Scancode code = key.keysym.scancode;
    switch (code) {
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        alt_held = key.type == SDL_KEYDOWN;
        to_debug_key(key, SDL_SCANCODE_LALT);
        return;
    case SDL_SCANCODE_RSHIFT: to_debug_key(key, SDL_SCANCODE_LSHIFT); return;
    case SDL_SCANCODE_RCTRL: to_debug_key(key, SDL_SCANCODE_LCTRL); return;
    case SDL_SCANCODE_BACKSPACE:
        if (key.type == SDL_KEYDOWN)
            if (ZazE_TextInputHook hook = ZazE_GetTextInputHook())
                hook(nullptr);
        to_debug_key(key, code);
        return;
    default:
        if (!fullscreen_combination(key))
            to_debug_key(key, code);
        return;
    }
}

void handle_window(const SDL_WindowEvent& window)
{
    if (window.event == SDL_WINDOWEVENT_RESIZED)
        GR_SetSwapInterval(0); // the screen target follows at the next scene begin
    else if (window.event == SDL_WINDOWEVENT_CLOSE)
        ZazE_Exit();
}

void handle_event(SDL_Event& event)
{
    if (event.type == SDL_QUIT)
        ZazE_Exit(); // never offered to the filter
    if (ZazE_EventFilter filter = ZazE_GetEventFilter()) {
        const bool consumed = filter(&event) != 0;
        note_consumed(event, consumed);
        if (consumed)
            return;
    } else {
        note_consumed(event, false);
    }
    switch (event.type) {
    case SDL_WINDOWEVENT: handle_window(event.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handle_key(event.key);
        // While Alt is held the pads are not read: a key of its combinations is none of theirs.
        if (!alt_held)
            ZazE_Pad_NotePress(&event);
        break;
    case SDL_CONTROLLERBUTTONDOWN: ZazE_Pad_NotePress(&event); break;
    case SDL_TEXTINPUT:
        if (ZazE_TextInputHook hook = ZazE_GetTextInputHook())
            hook(event.text.text);
        break;
    case SDL_MOUSEMOTION:
        ZazE_CallMouseHook(event.motion.x, event.motion.y, event.motion.xrel, event.motion.yrel);
        break;
    case SDL_CONTROLLERDEVICEADDED: ZazE_Pad_ControllerAdded(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: ZazE_Pad_ControllerRemoved(event.cdevice.which); break;
    default: break;
    }
}

} // namespace

void ZazE_PollEvents(void)
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handle_event(event);
    if (wait_quit_requested())
        ZazE_Exit(); // a signal asked for it
}

void ZazE_UpdateInput(void)
{
    ZazE_PollEvents();
    if (!alt_held)
        ZazE_Pad_Update();
}

void ZazE_HandleDebugKey(int scancode, int pressed, int type)
{
    if (ZazE_KeyHook hook = ZazE_GetKeyHook())
        hook(scancode, pressed, type);
    if (scancode == SDL_SCANCODE_BACKSPACE) {
        ZazE_Sys_SetFastForward(pressed);
        return;
    }
    if (pressed)
        return; // the others act on release
    switch (scancode) {
    case SDL_SCANCODE_F3:
        GR_SetTextureFiltering(!GR_TextureFiltering());
        ZazE_Log("[Zaz-E] filtering mode: %d\n", GR_TextureFiltering());
        break;
    case SDL_SCANCODE_F4: {
        const int port = ZazE_Pad_GetKeyboardPort() % 3 + 1;
        ZazE_Pad_SetKeyboardPort(port);
        // The mask 3 is both pads: each is named.
        const char* pads = port == 3 ? "pads 1 and 2" : port == 2 ? "pad 2" : "pad 1";
        ZazE_Log("[Zaz-E] Active keyboard controller: %s\n", pads);
        break;
    }
    case SDL_SCANCODE_F6: GR_SetDepthSwitch(!GR_DepthSwitch()); break;
    case SDL_SCANCODE_F12:
        ZazE_TakeScreenshot();
        break;
    default: break;
    }
}

int ZazE_AltHeld(void) { return alt_held; }

int ZazE_KeyConsumed(int scancode)
{
    return scancode > SDL_SCANCODE_UNKNOWN && scancode < SDL_NUM_SCANCODES && consumed_keys[scancode];
}

int ZazE_IsFullscreen(void)
{
    SDL_Window* window = ZazE_GetWindow();
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void ZazE_ToggleFullscreen(void)
{
    SDL_Window* window = ZazE_GetWindow();
    if (!window)
        return;
    SDL_SetWindowFullscreen(window, ZazE_IsFullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    GR_SetSwapInterval(0);
}

void ZazE_CallMouseHook(int x, int y, int rel_x, int rel_y)
{
    if (ZazE_MouseHook hook = ZazE_GetMouseHook())
        hook(x, y, rel_x, rel_y);
}

void ZazE_Exit(void)
{
    // The exit handlers stop threads and close devices; the quit's watchdog ends the
    // program should one of them never come back.
    wait_quit_exit(0);
}
