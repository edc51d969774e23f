#pragma once

// The overlay's own state and what its files share. Main thread only.

#include "port/host/window_pointer.h"
#include "port/packs/packs.h"

#include <cstdint>
#include <vector>

struct AppliedMod;
struct ImFont;
struct ImGuiContext;
struct ImFontAtlas;
struct Settings;

struct OverlayState {
    Settings* settings = nullptr;
    void (*apply)(int flags) = nullptr;
    bool menu_open = false;
    bool just_opened = false; // the menu puts the focus on its first item, then clears it
    int rebinding = -1; // pad button waiting for a key, -1 none
    bool keys_changed = false; // sent with the next drawn menu frame
    char rebind_note[128] = {}; // why the last key pressed for a button was not taken
    uint64_t last_mouse_motion = 0;
    WindowPointer pointer; // where the game window's own events put the pointer
    char save_problem[256] = {}; // why the last closing could not write settings.ini
    char toast[256] = {};
    uint64_t toast_expiry = 0;
    char subtitle[1024] = {};
    char font_path[1024] = {};
    bool font_reload = false;
    bool ready = false; // the interface context exists
    ImGuiContext* context = nullptr; // made on the first draw with something to show
    bool gl_ready = false; // the OpenGL back end has made its font texture
    std::vector<PackInfo> text_packs;
    std::vector<PackInfo> voice_packs;
};

extern OverlayState overlay;

// Fonts: the font-reload step before a frame begins (the cached font of the path, else the
// file loaded at 48 pixels; a font that fails leaves the default one), and the font the
// subtitle uses (null: the interface's current font).
void overlay_fonts_reload();
ImFont* overlay_subtitle_font();
// Loads a font file into the atlas at size pixels, rasterised by the confined font
// rasteriser and its answer checked; null (the atlas unchanged) for a missing, unreadable
// or refused file (a refusal is logged).
ImFont* overlay_font_load(ImFontAtlas* atlas, const char* path, float size);
// Atlas builds made by overlay_font_load so far (the rasteriser's runs included).
int overlay_font_builds();

// The subtitle's place: its rows (into the text laid out), each centred on x = centre, the
// last one ending at y = base, and the dark box around them.
struct SubtitleRow {
    const char* begin;
    const char* end;
    float width;
    bool last_of_line; // the line's last row, followed by the gap between lines
};
struct OverlayRect {
    float x0, y0, x1, y1;
};
struct SubtitleLayout {
    std::vector<SubtitleRow> rows;
    float centre = 0.0f, base = 0.0f;
    OverlayRect box {};
};
// The subtitle `text` (split into its lines in place) laid out over the viewport at size
// vh / 18: centred at the bottom, or kept off `keep_off` (the text window) when given.
SubtitleLayout subtitle_layout(ImFont* font, float vx, float vy, float vw, float vh, char* text,
                               const OverlayRect* keep_off);
// The game's text window in the viewport while it is on the screen; false when it is not.
bool subtitle_text_window(float vx, float vy, float vw, float vh, OverlayRect* out);
// Draws the subtitle over the viewport.
void overlay_subtitle_draw(float vx, float vy, float vw, float vh);
// Tests: what stands in for the game's text window (its box on the 320 x 240 screen while
// it is shown); null restores the game's.
void overlay_set_text_window_query(bool (*query)(int* x0, int* y0, int* x1, int* y1));

// The menu window's title (and Dear ImGui name).
inline constexpr const char* kMenuTitle = "Settings (F1)";
// The "Settings (F1)" window over the main viewport at (vx, vy), size (vw, vh).
void overlay_menu_draw(float vx, float vy, float vw, float vh);
// The Mods tab's list of the mods applied at start, before the mods' own sections.
void overlay_menu_applied_mods(const std::vector<AppliedMod>& applied);
// The name of pad button i (in the order of the Settings' keys) as the Controls tab shows it.
const char* menu_button_name(int button);
// The menu's scale s: the smaller of vw / 640 and vh / 540, at least 1.
float overlay_menu_scale(float vw, float vh);

// The screen rectangle of a menu item in the last drawn menu frame, by its focus-trace
// name ("Fullscreen", "Volume", "Quit game", ...); false when it was not drawn.
bool overlay_menu_item_rect(const char* name, float* x0, float* y0, float* x1, float* y1);

// The menu as before its first drawing: VORL_MENU_TAB and VORL_MENU_DEBUG are read again
// there. Part of overlay_reset.
void overlay_menu_reset();
// Back to the state at program start (the interface context, once made, stays); tests.
void overlay_reset();
// Marks the interface ready over a context and SDL back end the caller made (no OpenGL);
// the event filter then hands events on to it. Tests.
void overlay_set_ready(bool ready);
