// The program's part in every frame: the frame hook run at the end of each scene, the
// draw hook run over every presented picture (the overlay; in_between 1 for a smooth-motion
// image between frames, which is counted and may be saved), the settings-apply callback of the overlay
// menu, the disc swap and the choice of text and voice packs. Main thread only.
#pragma once

#include <cstdint>

#include "port/host/host_hooks.h"

struct SpuCommonAttr;

// The cheat flags that settings-apply's kApplyCheats and main copy from Settings.
#include "game/system/cheats.h"

void frame_hook(void);
void draw_hook(int in_between);
// The overlay's ApplyFlag bits, handled in this order: display, volume, text pack, voice
// pack, cheats, key bindings, quit (the program's one way out, with code 0).
void settings_apply(int flags);
// The game's exit handlers: the mods' quit, the drive's stop and, run before them, the
// open menu's closing (which writes settings.ini). Once, when the game starts.
void exit_handlers_install();
// The same for the game's start, once its window is open: display, volume, cheats and key
// bindings (the packs follow once the discs are indexed).
void settings_apply_at_start();
void subtitle_pack_apply(void);
void dub_pack_apply(void);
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

// Between the files of the hooks.
void host_set_subtitles_on(int on);
void host_hooks_reset_frame_state(void);

// Forgets every piece of hook state (counters, flags, the key table of xa_track_key,
// the diagnostics read from the environment): a fresh run, for tests.
void host_hooks_reset(void);
// In-between images presented so far, and the index of the last one within its frame.
uint32_t host_in_between_count(void);
int host_in_between_index(void);
