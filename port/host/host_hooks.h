// The host's part in every frame: the frame hook run at the end of each scene, the draw
// hook run for every in-between image, the settings-apply callback of the overlay menu,
// key bindings and the choice of text and voice packs. Main thread only.
#pragma once

#include <cstdint>

struct SpuCommonAttr;

// The cheat flags that settings-apply's kApplyCheats and main copy from Settings.
#include "game/system/cheats.h"

void frame_hook(void);
void draw_hook(void);
// The overlay's ApplyFlag bits, handled in this order: display, volume, text pack, voice
// pack, cheats, key bindings, quit (saves settings.ini, then exits with code 0).
void settings_apply(int flags);
// Key names of the global Settings into the keyboard pad map; an unknown name keeps the
// slot's binding with a warning on standard error.
void keys_apply(void);
void subtitle_pack_apply(void);
void dub_pack_apply(void);
// The name under which a pack holds the media that plays: the name itself, else a node
// name the game plays it under. Null when the predicate holds for none.
const char* xa_track_key(const char* name, int (*has)(const char*));
// Inserts disc image 0 or 1 when it exists.
void disc_switch(int index);

// Disc swap state, set by main: both image paths (disc 2 may be null) and the index of
// the inserted image.
void host_set_discs(const char* disc1, const char* disc2_or_null, int inserted);
int host_inserted_disc(void);
// 1 while the active text pack has tracks.
int host_subtitles_on(void);
// CD audio counts as off when both CD input volumes are 0 or CD input mixing is off.
bool host_cd_audio_on(const SpuCommonAttr& attr);

// The console-layer calls of the hooks, one table so that tests can watch them. The
// default table calls the console layer.
struct HostConsole {
    int (*swap_image)(const char* path);
    void (*open_lid)(int milliseconds);
    void (*get_common_attr)(SpuCommonAttr* attr);
    void (*set_speed_factor)(float factor);
    void (*enable_swap_interval)(int enable);
    void (*set_vsync)(int on);
    void (*update_input)(void);
    void (*set_hold_back)(int on);
    int (*controller_button_held)(void);
    int* (*keyboard_map)(void);
    int (*is_fullscreen)(void);
    void (*toggle_fullscreen)(void);
    void (*set_master_volume)(float volume);
    void (*set_render_scale)(int scale);
    void (*set_smooth)(int on);
    int (*save_window_image)(const char* path);
    int (*save_vram)(const char* path, int x, int y, int w, int h, int flag);
    uint32_t (*vblank_count)(void);
    int (*cd_position)(void);
    int (*cd_reading)(void);
    long long (*xa_frames_played)(void);
    int (*keyboard_port)(void);
};
// Installs a table (null restores the default one); null entries keep the default.
void host_console_set(const HostConsole* table);
const HostConsole& host_console(void);

// Between the files of the hooks.
void host_set_subtitles_on(int on);
void host_hooks_reset_frame_state(void);
void xa_track_key_reset(void);

// Forgets every piece of hook state (counters, flags, the key table of xa_track_key,
// the diagnostics read from the environment): a fresh run, for tests.
void host_hooks_reset(void);
// In-between images presented so far, and the index of the last one within its frame.
uint32_t host_in_between_count(void);
int host_in_between_index(void);
