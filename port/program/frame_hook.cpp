// The frame hook and the draw hook: what the host does once per completed game frame, and
// over every presented picture (each frame's and each in-between image).
#include "port/program/hooks.h"
#include "base/log.h"

#include "port/diagnostics/diagnostics.h"
#include "port/host/game_vars.h"
#include "game/services/host_services.h"
#include "port/settings/settings.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "console/xa/xa.h"
#include "port/packs/pack_media.h"
#include "port/overlay/overlay.h"
#include "port/mods/mods.h"
#include "port/host/env_check.h"

#include <SDL.h>

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLidOpenMs = 700;
constexpr int kHoldBackFrames = 60;

struct HookState {
    // Disc swap.
    std::string disc_path[2];
    bool has_disc[2] = {false, false};
    int inserted = 0;
    int swap_delay = -1; // read on the first frame
    int want_count = 0;
    // Media and packs.
    int subtitles_on = 0;
    // Input.
    bool turbo_active = false;
    bool menu_was_open = false;
    int hold_back = 0;
    int keyboard_port = 1; // the pads the keyboard plays, as last said
    // In-between images.
    uint32_t in_between_total = 0;
    int in_between_index = 0;
    uint32_t in_between_frame = 0;
};

HookState s;

bool image_exists(int index) { return s.has_disc[index] && access(s.disc_path[index].c_str(), R_OK) == 0; }

// Puts image `index` in the drive with the lid reported open; false when it did not open.
bool insert_disc(int index)
{
    if (!host_console().swap_image(s.disc_path[index].c_str()))
        return false;
    host_console().open_lid(kLidOpenMs);
    s.inserted = index;
    return true;
}

void disc_swap_step(uint32_t frame)
{
    if (s.swap_delay < 0) {
        s.swap_delay = 0;
        std::string why;
        if (!env_int_within("VORL_DISC_SWAP_DELAY", 0, INT_MAX, "no delay", &s.swap_delay, why))
            vorl_say(stderr, "vorl: %s\n", why.c_str());
    }
    const int wanted = game_var_s16(VAR_g_current_site);
    if (wanted == s.inserted) {
        s.want_count = 0;
        return;
    }
    if (wanted != 0 && wanted != 1)
        return;
    ++s.want_count;
    if (s.want_count <= s.swap_delay || !image_exists(wanted))
        return;
    vorl_say(stdout, "[vorl] frame %d: game wants disc %d, swapping images\n", int(frame), wanted + 1);
    std::fflush(stdout);
    if (insert_disc(wanted))
        toast_show(wanted == 1 ? "Disc 2 inserted" : "Disc 1 inserted", 3.0f);
}

// Subtitle text and dub from what the CD layer plays, only while CD audio is mixed in.
void media_step(std::string* playing_name, long* playing_time)
{
    char name[48] = {};
    long time_ms = 0;
    const bool playing = media_now_playing(s.inserted, name, sizeof name, &time_ms) != 0;
    SpuCommonAttr attr {};
    host_console().get_common_attr(&attr);
    *playing_time = time_ms;
    if (playing)
        *playing_name = name;
    if (!host_cd_audio_on(attr)) {
        subtitle_set_text(nullptr);
        dub_update(nullptr, time_ms);
        return;
    }
    if (s.subtitles_on && playing) {
        const char* key = xa_track_key(name, subtitles_has);
        const char* text = key ? subtitle_text_at(key, time_ms) : nullptr;
        subtitle_set_text(text);
        diagnostics_subtitle(name, time_ms, text);
    } else {
        // Nothing plays, or no text pack: a cue of the media that ended must not stay.
        subtitle_set_text(nullptr);
    }
    dub_update(playing ? xa_track_key(name, dubs_has) : nullptr, time_ms);
}

bool pad_input_held(void)
{
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const int* map = host_console().keyboard_map();
    for (int i = 0; map && i < 16; ++i)
        if (map[i] > SDL_SCANCODE_UNKNOWN && map[i] < SDL_NUM_SCANCODES && keys[map[i]])
            return true;
    return host_console().controller_button_held() != 0;
}

// The pads see nothing while the menu is open, nor afterwards while the keys and
// buttons that closed it are still held (at most 60 frames).
void hold_back_step(bool menu_open)
{
    const bool just_closed = s.menu_was_open && !menu_open;
    s.menu_was_open = menu_open;
    if (just_closed)
        s.hold_back = pad_input_held() ? kHoldBackFrames : 0;
    else if (s.hold_back > 0)
        s.hold_back = pad_input_held() ? s.hold_back - 1 : 0;
    host_console().set_hold_back(menu_open || s.hold_back > 0);
}

void turbo_step(bool menu_open)
{
    const int turbo = g_settings.turbo;
    const bool tab = SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB] != 0;
    if (turbo >= 2 && !menu_open && tab) {
        host_console().set_speed_factor(float(turbo));
        if (!s.turbo_active) {
            host_console().enable_swap_interval(0);
            s.turbo_active = true;
        }
        char text[32];
        std::snprintf(text, sizeof text, ">> %dx", turbo);
        toast_show(text, 0.25f);
        return;
    }
    host_console().set_speed_factor(1.0f);
    if (s.turbo_active) {
        host_console().enable_swap_interval(g_settings.vsync != 0);
        s.turbo_active = false;
    }
}

// F4 moves the keyboard to another pad, and the game reads only pad 1: without a word the
// keyboard would seem dead. Whatever changed it, the change is shown and logged.
void keyboard_port_step(uint32_t frame)
{
    const int port = host_console().keyboard_port();
    if (port == s.keyboard_port)
        return;
    s.keyboard_port = port;
    const char* text = port == 1 ? "Keyboard plays pad 1"
        : port == 2              ? "Keyboard plays pad 2; the game reads pad 1 (F4 switches)"
                                 : "Keyboard plays pads 1 and 2 (F4 switches)";
    vorl_say(stdout, "[vorl] frame %d: %s\n", int(frame), text);
    std::fflush(stdout);
    toast_show(text, 3.0f);
}

} // namespace

void frame_hook(void)
{
    const uint32_t frame = frame_count_advance();
    mods_frame();
    diagnostics_anim_log(frame);
    disc_swap_step(frame);
    std::string media;
    long media_time = 0;
    media_step(&media, &media_time);
    diagnostics_scripted_keys(frame);
    hold_back_step(menu_is_open() != 0);
    turbo_step(menu_is_open() != 0);
    host_console().update_input();
    keyboard_port_step(frame);
    diagnostics_frame_log(frame, media.empty() ? nullptr : media.c_str(), media_time, s.in_between_total);
    diagnostics_screenshots(frame);
    diagnostics_exit_frame(frame);
}

void draw_hook(int in_between)
{
    overlay_draw();
    if (!in_between)
        return;
    ++s.in_between_total;
    const uint32_t frame = frame_count();
    s.in_between_index = frame == s.in_between_frame && s.in_between_index > 0 ? s.in_between_index + 1 : 1;
    s.in_between_frame = frame;
    diagnostics_in_between_screenshots(frame, s.in_between_index);
}

void host_set_discs(const char* disc1, const char* disc2_or_null, int inserted)
{
    s.disc_path[0] = disc1 ? disc1 : "";
    s.disc_path[1] = disc2_or_null ? disc2_or_null : "";
    s.has_disc[0] = disc1 != nullptr;
    s.has_disc[1] = disc2_or_null != nullptr;
    s.inserted = inserted == 1 ? 1 : 0;
    s.want_count = 0;
}

int host_inserted_disc(void) { return s.inserted; }

void disc_switch(int index)
{
    if ((index == 0 || index == 1) && image_exists(index))
        insert_disc(index);
}

bool host_cd_audio_on(const SpuCommonAttr& attr)
{
    const bool silent = attr.cd.volume.left == 0 && attr.cd.volume.right == 0;
    return !silent && attr.cd.mix != 0;
}

int host_subtitles_on(void) { return s.subtitles_on; }
void host_set_subtitles_on(int on) { s.subtitles_on = on; }

uint32_t host_in_between_count(void) { return s.in_between_total; }
int host_in_between_index(void) { return s.in_between_index; }

void host_hooks_reset_frame_state(void) { s = HookState {}; }

void host_hooks_reset(void)
{
    host_hooks_reset_frame_state();
    xa_track_key_reset();
    diagnostics_read_environment();
}
