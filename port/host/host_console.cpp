// The console-layer calls of the host hooks.
#include "port/host/host_hooks.h"

#include "console/cd/vorl_cd.h"
#include "console/core/events.h"
#include "console/smooth/smooth.h"
#include "console/pad/pad.h"
#include "console/core/vsync.h"
#include "console/gpu/renderer.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "console/xa/xa.h"
#include "base/log.h"
#include "base/software_gl.h"

namespace {

// Auto on a software renderer draws the original pixels: at the window's size the game
// would play in slow motion. A scale chosen above 1x is kept, with the advice to lower it
// should the game run slowly. One of the two is said, once a run.
void set_render_scale_in_effect(int scale)
{
    const bool software = GR_DrawsInSoftware() != 0;
    // A result that differs from the request picks the first message; an unchanged scale above 1
    // picks the second. An unchanged 1x says nothing and leaves the flag clear, so a later change
    // can still speak.
    const int drawn = render_scale_in_effect(scale, software);
    static bool said = false;
    if (software && !said && drawn != scale) {
        said = true;
        vorl_say(stdout, "[vorl] render scale Auto draws at 1x: this OpenGL draws in software, too slowly for the "
                         "window's size\n");
    } else if (software && !said && drawn > 1) {
        said = true;
        vorl_say(stdout, "[vorl] this OpenGL draws in software: if the game runs slowly, a lower render scale (1x "
                         "or 2x, in the launcher or the F1 menu, or VORL_RENDER_SCALE=1) helps\n");
    }
    GR_SetRenderScale(drawn);
}

// Entries go by position and must follow the field order of HostConsole. Two neighbours with one
// signature, such as enable_swap_interval and set_vsync, could trade places and still compile. The
// render scale goes through the wrapper above instead of straight to the renderer.
const HostConsole kDefault = {
    ZazE_CD_SwapImage,
    vorl_cd_open_lid,
    SpuGetCommonAttr,
    ZazE_Sys_SetSpeedFactor,
    ZazE_EnableSwapInterval,
    ZazE_SetVSync,
    ZazE_UpdateInput,
    ZazE_Pad_SetHoldBack,
    ZazE_Pad_ControllerButtonHeld,
    ZazE_Pad_KeyboardMap,
    ZazE_IsFullscreen,
    ZazE_ToggleFullscreen,
    vorl_snd_set_master_volume,
    set_render_scale_in_effect,
    vorl_smooth_set_enabled,
    ZazE_SaveWindowImage,
    GR_SaveVRAM,
    ZazE_Sys_GetVBlankCount,
    vorl_cd_get_position,
    vorl_cd_is_reading,
    vorl_xa_frames_total,
    ZazE_Pad_GetKeyboardPort,
};

// Starts as a copy of the defaults, so the hooks can call through it before host_console_set has
// run. Its entries are never null.
HostConsole s_table = kDefault;

// All three arguments share the type F, so a field of another signature doesn't compile here.
template <typename F> void pick(F& slot, F given, F fallback) { slot = given ? given : fallback; }

} // namespace

void host_console_set(const HostConsole* t)
{
    if (!t) {
        s_table = kDefault;
        return;
    }
    // Each slot is set from the given table or from the default, never left as it was: installing
    // only open_lid and later only cd_position puts open_lid back to its default. A field added to
    // HostConsole needs its own line here, or a given entry for it is ignored.
    const HostConsole& d = kDefault;
    pick(s_table.swap_image, t->swap_image, d.swap_image);
    pick(s_table.open_lid, t->open_lid, d.open_lid);
    pick(s_table.get_common_attr, t->get_common_attr, d.get_common_attr);
    pick(s_table.set_speed_factor, t->set_speed_factor, d.set_speed_factor);
    pick(s_table.enable_swap_interval, t->enable_swap_interval, d.enable_swap_interval);
    pick(s_table.set_vsync, t->set_vsync, d.set_vsync);
    pick(s_table.update_input, t->update_input, d.update_input);
    pick(s_table.set_hold_back, t->set_hold_back, d.set_hold_back);
    pick(s_table.controller_button_held, t->controller_button_held, d.controller_button_held);
    pick(s_table.keyboard_map, t->keyboard_map, d.keyboard_map);
    pick(s_table.is_fullscreen, t->is_fullscreen, d.is_fullscreen);
    pick(s_table.toggle_fullscreen, t->toggle_fullscreen, d.toggle_fullscreen);
    pick(s_table.set_master_volume, t->set_master_volume, d.set_master_volume);
    pick(s_table.set_render_scale, t->set_render_scale, d.set_render_scale);
    pick(s_table.set_smooth, t->set_smooth, d.set_smooth);
    pick(s_table.save_window_image, t->save_window_image, d.save_window_image);
    pick(s_table.save_vram, t->save_vram, d.save_vram);
    pick(s_table.vblank_count, t->vblank_count, d.vblank_count);
    pick(s_table.cd_position, t->cd_position, d.cd_position);
    pick(s_table.cd_reading, t->cd_reading, d.cd_reading);
    pick(s_table.xa_frames_played, t->xa_frames_played, d.xa_frames_played);
    pick(s_table.keyboard_port, t->keyboard_port, d.keyboard_port);
}

// The reference is to the live table, so a caller that keeps it sees later changes.
const HostConsole& host_console(void) { return s_table; }

bool host_draws_in_software(void) { return GR_DrawsInSoftware() != 0; }
