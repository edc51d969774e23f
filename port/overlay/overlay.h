#pragma once

// The in-game overlay over the game window: subtitles, toasts, what the mods draw and the
// "Settings (F1)" menu. The console layer's event pump, the frame hook, the draw hook and
// the packs call it, all on the main thread.

#include "port/settings/settings_rows.h" // the ApplyFlag bits of each setting

union SDL_Event;

// The record the menu edits and the callback it calls with ApplyFlag bits.
void overlay_attach(Settings* settings, void (*apply)(int flags));
int menu_is_open();
// Opens or closes the menu; closing writes settings.ini. Ignored before overlay_attach.
void menu_set_open(bool open);

// The subtitle shown at the bottom (null: none), copied.
void subtitle_set_text(const char* text_or_null);
// The subtitle font file (null: the default font), loaded at the next draw.
void subtitle_set_font(const char* path_or_null);
// Shows text (at most 255 characters) at the top of the game window; replaces the last.
void toast_show(const char* text, float seconds);

// The console layer's event filter: nonzero when the overlay consumed the event (the
// game's pads don't see it). F1 and the guide button open the menu; F1, Esc and the guide
// button close it; while it is open the game's keyboard, mouse and controller input stop.
int overlay_event_filter(const SDL_Event* event);
// Draws everything for one presented image, in the current GL context's window. Costs a
// few comparisons when there is nothing to show.
void overlay_draw();
