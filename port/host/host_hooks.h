// The host runtime's part in the frame hooks: the name a pack gives the media that plays,
// and the console-layer calls the hooks make, in one table that tests can watch. The hooks
// themselves are the program's (port/program/hooks.h). Main thread only.
#pragma once

#include <cstdint>

struct SpuCommonAttr;

// The name under which a pack holds the media that plays: the name itself, else a node
// name the game plays it under. Null when the predicate holds for none.
const char* xa_track_key(const char* name, int (*has)(const char*));
// Forgets the key table of xa_track_key.
void xa_track_key_reset(void);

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
// True when the game window draws in software: render scale Auto then draws at 1x.
bool host_draws_in_software(void);
