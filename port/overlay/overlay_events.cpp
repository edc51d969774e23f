// The overlay's state, the menu's opening and closing, and the event filter that owns F1,
// Esc and the guide button and keeps the game's input away while the menu is open.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "base/log.h"
#include "port/host/host_hooks.h"
#include "port/settings/settings.h"

#include "imgui.h"
#include "backends/imgui_impl_sdl.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

OverlayState overlay;

namespace {

constexpr SDL_Scancode kMenuKey = SDL_SCANCODE_F1;
constexpr SDL_Scancode kCloseKey = SDL_SCANCODE_ESCAPE;
constexpr Uint8 kGuideButton = SDL_CONTROLLER_BUTTON_GUIDE;
constexpr const char* kBuiltinPackLabel = "Japanese (original)";

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The key that opened the menu must not look held to the interface.
void clear_interface_keys()
{
    ImGuiIO& io = ImGui::GetIO();
    std::memset(io.KeysDown, 0, sizeof io.KeysDown);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.ClearInputCharacters();
}

void pass_to_interface(const SDL_Event* event)
{
    if (!overlay.ready)
        return;
    if (overlay.context)
        ImGui::SetCurrentContext(overlay.context);
    ImGui_ImplSDL2_ProcessEvent(event);
}

bool first_press(const SDL_Event* event, SDL_Scancode code)
{
    return event->type == SDL_KEYDOWN && !event->key.repeat && event->key.keysym.scancode == code;
}

bool guide_pressed(const SDL_Event* event)
{
    return event->type == SDL_CONTROLLERBUTTONDOWN && event->cbutton.button == kGuideButton;
}

// Input the game must not see while the menu is open.
bool game_input(Uint32 type)
{
    switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return true;
    default: return false;
    }
}

int menu_closed_filter(const SDL_Event* event)
{
    if (first_press(event, kMenuKey) || guide_pressed(event)) {
        menu_set_open(true);
        return 1;
    }
    // A key or button released while the menu was closed must not stay held inside it.
    if (event->type == SDL_KEYUP || event->type == SDL_MOUSEBUTTONUP || event->type == SDL_CONTROLLERBUTTONUP)
        pass_to_interface(event);
    return 0;
}

int menu_open_filter(const SDL_Event* event)
{
    pass_to_interface(event);
    return game_input(event->type) ? 1 : 0;
}

// The pad button other than `except` whose key is `code`, -1 when none: one key can't
// press two buttons, and taking it silently would leave the other button dead.
int button_of_key(const Settings& set, SDL_Scancode code, int except)
{
    for (int i = 0; i < kPadButtons; ++i)
        if (i != except && SDL_GetScancodeFromName(set.keys[i]) == code)
            return i;
    return -1;
}

void bind_key(int button, SDL_Scancode code)
{
    Settings& set = *overlay.settings;
    const int other = button_of_key(set, code, button);
    if (other >= 0) {
        std::snprintf(overlay.rebind_note, sizeof overlay.rebind_note, "%s is already %s's key: %s keeps %s.",
                      SDL_GetScancodeName(code), menu_button_name(other), menu_button_name(button),
                      set.keys[button][0] ? set.keys[button] : "no key");
        return;
    }
    copy_text(set.keys[button], sizeof set.keys[0], SDL_GetScancodeName(code));
    overlay.keys_changed = true;
}

int rebinding_filter(const SDL_Event* event)
{
    if (event->type == SDL_KEYDOWN && !event->key.repeat) {
        const SDL_Scancode code = event->key.keysym.scancode;
        if (code != kCloseKey && code != kMenuKey && overlay.settings)
            bind_key(overlay.rebinding, code);
        overlay.rebinding = -1;
        return 1;
    }
    if ((event->type == SDL_KEYDOWN && event->key.keysym.scancode == kCloseKey) || guide_pressed(event)) {
        menu_set_open(false);
        return 1;
    }
    return menu_open_filter(event);
}

} // namespace

void overlay_attach(Settings* settings, void (*apply)(int flags))
{
    overlay.settings = settings;
    overlay.apply = apply;
}

int menu_is_open() { return overlay.menu_open ? 1 : 0; }

void menu_set_open(bool open)
{
    if (open == overlay.menu_open || !overlay.settings)
        return;
    overlay.menu_open = open;
    overlay.rebinding = -1;
    overlay.rebind_note[0] = '\0';
    if (!open) {
        // The changes stay for this run; the player learns they won't outlive it, now in
        // a toast and on the menu until a later closing writes the file.
        std::string why;
        if (settings_save(overlay.settings, why))
            overlay.save_problem[0] = '\0';
        else {
            vorl_say(stderr, "vorl: %s\n", why.c_str());
            std::snprintf(overlay.save_problem, sizeof overlay.save_problem, "%s",
                          settings_not_saved_message().c_str());
            toast_show(overlay.save_problem, 6.0f);
        }
        return;
    }
    overlay.just_opened = true;
    // The window may have changed since the menu last showed (Alt+Return): the box shows,
    // and a tick acts on, what the window is now.
    overlay.settings->fullscreen = host_console().is_fullscreen() != 0 ? 1 : 0;
    if (overlay.ready) {
        if (overlay.context)
            ImGui::SetCurrentContext(overlay.context);
        clear_interface_keys();
    }
    overlay.text_packs = packs_scan("lang", kBuiltinPackLabel);
    overlay.voice_packs = packs_scan("dub", kBuiltinPackLabel);
}

void subtitle_set_text(const char* text_or_null) { copy_text(overlay.subtitle, sizeof overlay.subtitle, text_or_null); }

void subtitle_set_font(const char* path_or_null)
{
    copy_text(overlay.font_path, sizeof overlay.font_path, path_or_null);
    overlay.font_reload = true;
}

void toast_show(const char* text, float seconds)
{
    copy_text(overlay.toast, sizeof overlay.toast, text);
    const double ticks = double(SDL_GetPerformanceFrequency()) * double(seconds);
    overlay.toast_expiry = SDL_GetPerformanceCounter() + uint64_t(ticks > 0 ? ticks : 0);
}

int overlay_event_filter(const SDL_Event* event)
{
    overlay.pointer.take(*event);
    if (event->type == SDL_MOUSEMOTION)
        overlay.last_mouse_motion = SDL_GetPerformanceCounter();
    if (!overlay.menu_open)
        return menu_closed_filter(event);
    if (overlay.rebinding >= 0 && overlay.rebinding < kPadButtons)
        return rebinding_filter(event);
    if (first_press(event, kMenuKey) || guide_pressed(event) ||
        (event->type == SDL_KEYDOWN && event->key.keysym.scancode == kCloseKey)) {
        menu_set_open(false);
        return 1;
    }
    return menu_open_filter(event);
}

void overlay_reset()
{
    OverlayState fresh;
    fresh.ready = overlay.ready;
    fresh.gl_ready = overlay.gl_ready;
    fresh.context = overlay.context;
    overlay = fresh;
    overlay_menu_reset();
}

void overlay_set_ready(bool ready) { overlay.ready = ready; }
